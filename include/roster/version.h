/* The version of roster and its console components, as this header was
 * built with, and as the loaded libraries report it at run time:
 *
 *     if (RosterGetVersionNumber() / 10000 != ROSTER_VERSION_MAJOR) ...
 *
 * A major version change may change the exported calls or the records'
 * layout; minor and patch versions keep both. Link with -ltracelog. */
#ifndef ROSTER_VERSION_H_
#define ROSTER_VERSION_H_

#include "roster/wintypes.h"

#define ROSTER_VERSION_MAJOR 0
#define ROSTER_VERSION_MINOR 1
#define ROSTER_VERSION_PATCH 0
#define ROSTER_VERSION_STRING "0.1.0"
/* major * 10000 + minor * 100 + patch */
#define ROSTER_VERSION_NUMBER \
  (ROSTER_VERSION_MAJOR * 10000 + ROSTER_VERSION_MINOR * 100 + ROSTER_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

/* The loaded libraries' version, "MAJOR.MINOR.PATCH"; static text. */
ROSTER_EXPORT const char* ROSTER_CALL RosterGetVersion(void);
/* The same as ROSTER_VERSION_NUMBER computes it. */
ROSTER_EXPORT DWORD ROSTER_CALL RosterGetVersionNumber(void);

#ifdef __cplusplus
}
#endif

#endif /* ROSTER_VERSION_H_ */
