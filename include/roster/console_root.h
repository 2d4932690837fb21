/* The console root: the folder that holds roster.dat, the sibling modules
 * and config/ (the client database), viruslog/ and webconsole/. Every call
 * of roster and of the console components finds it here
 * (libconpaths.so; link with -lconpaths).
 *
 * The root comes from the environment variable ROSTER_CONSOLE_ROOT; each
 * inner folder can be named on its own by ROSTER_CONFIG_DIR,
 * ROSTER_VIRUSLOG_DIR and ROSTER_WEBCONSOLE_DIR. `rosterctl init --root DIR`
 * lays a root out. */
#ifndef ROSTER_CONSOLE_ROOT_H_
#define ROSTER_CONSOLE_ROOT_H_

#include "roster/wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Names the console root of this process: sets ROSTER_CONSOLE_ROOT to the
 * folder's absolute path (UTF-8, ending with '/'), so that every later
 * call of every thread uses it. The folder must be a console root: it must
 * exist and hold config/ (or ROSTER_CONFIG_DIR must name a folder that
 * exists). Returns 1; on failure 0, ROSTER_CONSOLE_ROOT unchanged, the last
 * error (roster/last_error.h) set and the reason traced as the thread's
 * last failure (roster/last_failure.h):
 *   87  a null or empty path;
 *   3   the folder does not exist (or cannot be resolved);
 *   267 it is not a folder, or it has no config/: not a console root.
 * It changes the process environment: call it before other threads use
 * the libraries, or while none of them is inside a call. */
ROSTER_EXPORT BOOLEAN ROSTER_CALL SetAdmnConRootDir(const char* pszPath);

/* The folders as the library uses them: a terminated UTF-16 path ending
 * with a separator in `buffer` (`size` in bytes). 0 with the last error on
 * failure: 87 null buffer, 203 no console root named, 122 buffer too small. */
ROSTER_EXPORT BOOLEAN ROSTER_CALL GetAdmnConRootDir(WCHAR* buffer, DWORD size);
ROSTER_EXPORT BOOLEAN ROSTER_CALL GetAdmnConConfigDir(WCHAR* buffer, DWORD size);
ROSTER_EXPORT BOOLEAN ROSTER_CALL GetAdmnConVirusLogDir(WCHAR* buffer, DWORD size);
ROSTER_EXPORT BOOLEAN ROSTER_CALL GetAdmnConWebConsoleRootDir(WCHAR* buffer, DWORD size);

#ifdef __cplusplus
}
#endif

#endif /* ROSTER_CONSOLE_ROOT_H_ */
