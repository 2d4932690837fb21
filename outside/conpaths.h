// What roster requires of the console paths library (libconpaths.so).
// Each call fills `buffer` (size in bytes) with a terminated UTF-16 folder
// path that ends with a separator; on failure it returns 0 and leaves a
// system error code for GetLastError.
#ifndef ROSTER_OUTSIDE_CONPATHS_H_
#define ROSTER_OUTSIDE_CONPATHS_H_

#include "roster/wintypes.h"

extern "C" {
ROSTER_EXPORT BOOLEAN ROSTER_CALL GetAdmnConRootDir(WCHAR* buffer, DWORD size);
ROSTER_EXPORT BOOLEAN ROSTER_CALL GetAdmnConConfigDir(WCHAR* buffer, DWORD size);
ROSTER_EXPORT BOOLEAN ROSTER_CALL GetAdmnConVirusLogDir(WCHAR* buffer, DWORD size);
ROSTER_EXPORT BOOLEAN ROSTER_CALL GetAdmnConWebConsoleRootDir(WCHAR* buffer, DWORD size);
}

#endif  // ROSTER_OUTSIDE_CONPATHS_H_
