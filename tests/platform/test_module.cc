// Loaded by module_test: a few exports, and a constructor that records that
// the module's code ran.
#include <cstdlib>

#include "platform/port.h"

extern "C" ROSTER_EXPORT int PortTestAnswer() { return 42; }

// The last error it leaves must be the one its caller reads.
extern "C" ROSTER_EXPORT void PortTestSetLastError(DWORD error) { port::SetLastError(error); }

__attribute__((constructor)) static void MarkLoaded() { setenv("PORT_TEST_MODULE_RAN", "1", 1); }
