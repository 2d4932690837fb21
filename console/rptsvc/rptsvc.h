// The report service's entry points for the console's programs: reading the
// server event log back (README.md). Look them up by name in rptsvc.dll.
#ifndef ROSTER_CONSOLE_RPTSVC_RPTSVC_H_
#define ROSTER_CONSOLE_RPTSVC_RPTSVC_H_

#include "outside/rptsvc.h"

inline constexpr const char* kReadServerEventLogName = "ReadServerEventLog";
inline constexpr const char* kReadServerEventLogNewestFirstName = "ReadServerEventLogNewestFirst";

// Called once per entry; the record is valid for the call only. Returning 0
// stops the reading.
using PFNSERVEREVENTSINK = BOOLEAN(ROSTER_CALL*)(uintptr_t pvContext, const SERVEREVENTREC* pEvent);

extern "C" {
// Every entry of the log and its older generations, oldest first
// (ReadServerEventLog) or newest first, the last written first
// (ReadServerEventLogNewestFirst, which reads from the end and so costs what
// the sink takes). 1 when the log was read to its end or the sink stopped it
// (a log not yet written holds no entry); 0 with the system error code in
// the last error and, when given, in *pdwError.
ROSTER_EXPORT BOOLEAN ROSTER_CALL ReadServerEventLog(PFNSERVEREVENTSINK pfnSink,
                                                     uintptr_t pvContext, DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL ReadServerEventLogNewestFirst(PFNSERVEREVENTSINK pfnSink,
                                                                uintptr_t pvContext,
                                                                DWORD* pdwError);
}
using PFNREADSERVEREVENTLOG = decltype(&ReadServerEventLog);

#endif  // ROSTER_CONSOLE_RPTSVC_RPTSVC_H_
