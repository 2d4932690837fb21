// Local calendar fields read as standard time (mktime with tm_isdst 0),
// answered from whole intervals of local time over which mktime's offset
// is known not to change.
#ifndef ROSTER_PLATFORM_STANDARD_TIME_H_
#define ROSTER_PLATFORM_STANDARD_TIME_H_

#include <cstdint>

#include "platform/port.h"

namespace port {

// What mktime answers for `time` with tm_isdst 0, without its range check;
// false where mktime answers -1. `fields` is FieldsAsUtcSeconds(time).
bool StandardTimeToSeconds(const SYSTEMTIME& time, int64_t fields, int64_t* value);

}  // namespace port

#endif  // ROSTER_PLATFORM_STANDARD_TIME_H_
