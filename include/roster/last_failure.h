/* Why the calling thread's last call failed, as the components traced it:
 * the level-1 trace line that ended the failed call (module, function and
 * message, whatever trace level or file is configured, also when no trace
 * file is written), and the client database's error value and its own
 * words where a database call failed on the way (a PostgreSQL server's
 * "password authentication failed ...", a missing config/ folder).
 *
 *     ROSTERFAILURE f;
 *     RosterClearLastFailure();
 *     if (!GetClientTableRecByGUID(guid, &rec) && RosterGetLastFailure(&f))
 *       fprintf(stderr, "%s: %s (database: %s %s)\n", f.szFunction, f.szMessage,
 *               DBGetErrorText(f.dwDbError), f.szDbDetail);
 *
 * Per thread: another thread's failures never show here. A success does not
 * clear it (as GetLastError); clear it before a call to be sure the failure
 * read afterwards is that call's. Texts are UTF-8, terminated, cut to their
 * field. Link with -ltracelog. */
#ifndef ROSTER_LAST_FAILURE_H_
#define ROSTER_LAST_FAILURE_H_

#include "roster/wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ROSTERFAILURE {
  char szModule[64];     /* the component that traced the line: "roster.dll", "libclientdb.so" */
  char szFunction[128];  /* the function that failed, as traced */
  char szMessage[1024];  /* the line's message */
  DWORD dwDbError;       /* the database's error value (roster/clientdb_errors.h); 0: none */
  char szDbDetail[1024]; /* the database's own words for it; "" when it gave none */
} ROSTERFAILURE;

/* Copies the calling thread's last failure into *pFailure: 1 when there is
 * one, 0 (and *pFailure zeroed) when the thread has traced no failure
 * since it started or since RosterClearLastFailure. 0 for a null pointer. */
ROSTER_EXPORT BOOLEAN ROSTER_CALL RosterGetLastFailure(ROSTERFAILURE* pFailure);

/* Forgets the calling thread's last failure. */
ROSTER_EXPORT void ROSTER_CALL RosterClearLastFailure(void);

#ifdef __cplusplus
}
#endif

#endif /* ROSTER_LAST_FAILURE_H_ */
