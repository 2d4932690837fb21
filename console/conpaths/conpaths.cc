// The console paths library: the console's folders, from the environment
// (README.md).
#include "outside/conpaths.h"

#include "console/conpaths/console_folder.h"

extern "C" {

// `size` counts bytes, not characters, as it does for the exports below: a path of 10 units needs
// 22 with its terminator. The root has no variable of its own to fall back on, so this fails with
// 203 while ROSTER_CONSOLE_ROOT is unset or empty.
ROSTER_EXPORT BOOLEAN ROSTER_CALL GetAdmnConRootDir(WCHAR* buffer, DWORD size) {
  return conpaths::ResolveFolder(conpaths::kRootFolder, buffer, size);
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL GetAdmnConConfigDir(WCHAR* buffer, DWORD size) {
  return conpaths::ResolveFolder(conpaths::kConfigFolder, buffer, size);
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL GetAdmnConVirusLogDir(WCHAR* buffer, DWORD size) {
  return conpaths::ResolveFolder(conpaths::kVirusLogFolder, buffer, size);
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL GetAdmnConWebConsoleRootDir(WCHAR* buffer, DWORD size) {
  return conpaths::ResolveFolder(conpaths::kWebConsoleFolder, buffer, size);
}

}  // extern "C"
