/* The client database's error values (libclientdb.so): what a failed
 * database call leaves in its *pdwError, what GetClientTableSummaryEx and
 * the merge hand out, and what RosterGetLastFailure (roster/last_failure.h)
 * reports beside the failing line. A success never writes the value.
 * Link with -lclientdb for DBGetErrorText. */
#ifndef ROSTER_CLIENTDB_ERRORS_H_
#define ROSTER_CLIENTDB_ERRORS_H_

#include "roster/wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A client (either side) or group with this key exists already. */
#define DB_ERROR_RECORD_EXISTS 10u
/* Nothing matched: no such client, group or action; an empty selection. */
#define DB_ERROR_NO_RECORD 11u
/* A null pointer, an over-long GUID, a bad selector, an unknown column, a
 * value that does not fit, a foreign or twice-freed list. */
#define DB_ERROR_INVALID_ARGUMENT 12u
/* Another connection held the lock past the busy timeout (or a deadlock). */
#define DB_ERROR_BUSY 13u
/* The file is not a database, or a damaged one. */
#define DB_ERROR_CORRUPT 14u
/* A read or write failed: disk full, read-only file, lost server connection. */
#define DB_ERROR_IO 15u
/* The database cannot be opened: no console root, no config/ folder, or a
 * server that refuses the connection (its own words are in the detail). */
#define DB_ERROR_NO_CONSOLE 16u
/* Out of memory. */
#define DB_ERROR_NO_MEMORY 17u
/* The caller's buffer is too small for the value. */
#define DB_ERROR_BUFFER_TOO_SMALL 18u
/* A database of a later schema version than this library knows. */
#define DB_ERROR_SCHEMA 19u
/* Any other failure of the store. */
#define DB_ERROR_INTERNAL 20u
/* A record's szClientGUID is not the GUID it is filed under. */
#define DB_ERROR_KEY_MISMATCH 30u
/* The client would go into a group that does not exist. */
#define DB_ERROR_NO_GROUP 31u
/* The group still has clients and cannot be deleted. */
#define DB_ERROR_GROUP_IN_USE 32u
/* DBEndTransaction without an open DBBeginTransaction. */
#define DB_ERROR_NO_TRANSACTION 33u
/* The store rolled the caller's transaction back. */
#define DB_ERROR_ROLLED_BACK 34u
/* The database file is not a client database of this console; left as it is. */
#define DB_ERROR_FOREIGN_FILE 40u
/* A setting of the library (ROSTER_DB_DURABILITY, a server this build
 * cannot reach) has no valid value. */
#define DB_ERROR_BAD_SETTING 41u
/* A backup onto, or a restore from, the live database, one of its
 * companion files (-wal, -shm, -journal, or a link to any), or a file in
 * the configuration folder. */
#define DB_ERROR_LIVE_FILE 42u

/* A short English text for an error value, as above; "no error" for 0 and
 * "unknown error" for a value not listed. The text is static: never freed,
 * valid for the life of the process, safe from any thread. */
ROSTER_EXPORT const char* ROSTER_CALL DBGetErrorText(DWORD dwError);

#ifdef __cplusplus
}
#endif

#endif /* ROSTER_CLIENTDB_ERRORS_H_ */
