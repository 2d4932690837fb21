// The run-time version of the libraries (roster/version.h). It lives here
// because every component links the trace log; libroster.so's exports stay
// as they are.
#include "roster/version.h"

// The header's macros and the project's version (CMakeLists.txt) must agree.
static_assert(ROSTER_VERSION_MAJOR == ROSTER_PROJECT_VERSION_MAJOR);
static_assert(ROSTER_VERSION_MINOR == ROSTER_PROJECT_VERSION_MINOR);

extern "C" {

ROSTER_EXPORT const char* ROSTER_CALL RosterGetVersion(void) { return ROSTER_VERSION_STRING; }

ROSTER_EXPORT DWORD ROSTER_CALL RosterGetVersionNumber(void) { return ROSTER_VERSION_NUMBER; }

}  // extern "C"
