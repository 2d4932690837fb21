// The store's own words for why the current call failed (a server's
// message, the folder that is missing), handed to the calling thread's last
// failure (roster/last_failure.h) with the call's error value.
#ifndef ROSTER_CONSOLE_CLIENTDB_CALL_DETAIL_H_
#define ROSTER_CONSOLE_CLIENTDB_CALL_DETAIL_H_

#include <string>
#include <string_view>

#include "roster/wintypes.h"

namespace clientdb {

// Starts a call: no detail yet.
void ClearCallDetail();
// The detail of the failing step; the first one noted in a call stays.
void NoteCallDetail(std::string_view detail);
const std::string& CallDetail();
// The call failed with `error`: the thread's last failure gets it.
void ReportCallFailure(DWORD error);

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_CALL_DETAIL_H_
