// The last-error value under the C names that the library's callers know
// (include/roster/last_error.h). They sit beside port::GetLastError and
// port::SetLastError without clashing: those are C++ names in namespace
// port, these are unmangled.
#include "platform/port.h"

extern "C" {

PORT_API DWORD ROSTER_CALL GetLastError(void) { return port::GetLastError(); }

PORT_API void ROSTER_CALL SetLastError(DWORD dwError) { port::SetLastError(dwError); }

}  // extern "C"
