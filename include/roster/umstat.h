/* The update status reader umstat.dll: the update manager's status entries,
 * one per platform, read from "umstatus.dat" in the console's configuration
 * folder (console/umstat/README.md) into a linked list that the module owns.
 * Byte-packed; the offsets are those that the health summary reads. */
#ifndef ROSTER_UMSTAT_H_
#define ROSTER_UMSTAT_H_

#include "roster/wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UMSTATUS_FILE_NAME "umstatus.dat"
#define UM_PLATFORM_32BIT 10u
#define UM_PLATFORM_64BIT 11u
#define UM_NAME_CCH 261    /* UTF-16 units, terminator included */
#define UM_VERSION_CCH 101 /* UTF-16 units, terminator included */

#pragma pack(push, 1)
/* 218 bytes: the virus database date at offset 202. */
typedef struct UMSTATUSDETAIL {
  WCHAR wszVirusDbVersion[UM_VERSION_CCH];
  SYSTEMTIME stVirusDbDate; /* local time; day of week filled, milliseconds 0 */
} UMSTATUSDETAIL;

/* The platform kind at 0, the detail pointer at 526 and the next node right
 * behind it (530 with 4-byte pointers, 534 with 8-byte ones). */
typedef struct UMSTATUSNODE {
  DWORD dwPlatform; /* UM_PLATFORM_32BIT or UM_PLATFORM_64BIT */
  WCHAR wszProductName[UM_NAME_CCH];
  UMSTATUSDETAIL* pDetail;
  struct UMSTATUSNODE* pNext; /* null in the last node */
} UMSTATUSNODE;

/* One entry as a console program hands it to WriteStatusInfo. */
typedef struct UMSTATUSENTRY {
  DWORD dwPlatform;
  SYSTEMTIME stVirusDbDate;
  const WCHAR* pwszVirusDbVersion; /* may be null: empty */
  const WCHAR* pwszProductName;    /* may be null: empty */
} UMSTATUSENTRY;
#pragma pack(pop)

/* Reads the file at pwszPath into a new list at *ppList (null when the call
 * fails). Nonzero on success; a missing, unreadable or malformed file fails
 * with the reason as the last error. */
ROSTER_EXPORT BOOLEAN ROSTER_CALL ReadStatusInfo(const WCHAR* pwszPath, UMSTATUSNODE** ppList);
/* Frees the list at *ppList and sets *ppList to null. A null list is nothing
 * to free; a list this module did not hand out is refused (0). */
ROSTER_EXPORT BOOLEAN ROSTER_CALL FreeStatusInfo(UMSTATUSNODE** ppList);
/* Replaces the file at pwszPath, in one step, by dwCount entries. Refuses
 * (0, nothing written) an entry that ReadStatusInfo would not read back. */
ROSTER_EXPORT BOOLEAN ROSTER_CALL WriteStatusInfo(const WCHAR* pwszPath,
                                                  const UMSTATUSENTRY* pEntries, DWORD dwCount);

#ifdef __cplusplus
}
#endif

#endif /* ROSTER_UMSTAT_H_ */
