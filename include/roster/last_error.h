/* The calling thread's last-error value, as libplatform.so keeps it for
 * roster and every console component of the process (Windows error numbers:
 * 2 file not found, 3 path not found, 5 access denied, 87 invalid
 * parameter, 203 no console root configured, ...). Link with -lplatform.
 *
 * Which calls of roster.h leave a meaningful value after a failure is said
 * there; a success does not clear it. */
#ifndef ROSTER_LAST_ERROR_H_
#define ROSTER_LAST_ERROR_H_

#include "roster/wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

ROSTER_EXPORT DWORD ROSTER_CALL GetLastError(void);
ROSTER_EXPORT void ROSTER_CALL SetLastError(DWORD dwError);

#ifdef __cplusplus
}
#endif

#endif /* ROSTER_LAST_ERROR_H_ */
