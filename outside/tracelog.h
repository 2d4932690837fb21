// What roster requires of the trace log library (libtracelog.so).
#ifndef ROSTER_OUTSIDE_TRACELOG_H_
#define ROSTER_OUTSIDE_TRACELOG_H_

#include "roster/wintypes.h"

extern "C" {

// Levels: 1 error, 2 information, 8 detail. `format` is read as printf reads
// it, with Windows conventions (see platform FormatV).
ROSTER_EXPORT void ROSTER_CALL WriteTraceA(int level, const char* module, const char* function,
                                           const char* file, int line, const char* format, ...);
// The UTF-16 message is written unchanged.
ROSTER_EXPORT void ROSTER_CALL WriteTraceW(int level, const char* module, const char* function,
                                           const char* file, int line, const WCHAR* message);
// The client database library notes the error value of a failed call and
// its own words for it (never a secret): they join the calling thread's
// last failure (roster/last_failure.h).
ROSTER_EXPORT void ROSTER_CALL RosterNoteDatabaseError(DWORD dwError, const char* pszDetail);
}

#endif  // ROSTER_OUTSIDE_TRACELOG_H_
