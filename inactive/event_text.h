// The text of an inactive-client event: message 3205 of the event message
// module, or the built-in text when the module has none or holds a format
// that does not take a name and then a number.
#ifndef ROSTER_INACTIVE_EVENT_TEXT_H_
#define ROSTER_INACTIVE_EVENT_TEXT_H_

#include "roster/wintypes.h"

namespace roster {

inline constexpr UINT kInactiveClientMessageID = 3205;
inline constexpr const WCHAR* kInactiveClientFormat =
    u"Client ‘%s’ is inactive for %d days and has been removed.";
inline constexpr DWORD kEventTextCch = MAX_PATH;  // terminator included

// True when `format`'s conversions are exactly one string and then one
// decimal integer ("%%" aside): only then may it format a name and a count.
bool TakesNameThenNumber(const WCHAR* format);

}  // namespace roster

#endif  // ROSTER_INACTIVE_EVENT_TEXT_H_
