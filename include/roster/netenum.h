/* The network enumerator netenum.dll, in the web console's cgi folder: what
 * the console knows of machines found on the network that it does not
 * manage, from the file "unmanaged.txt" in the configuration folder
 * (console/netenum/README.md). It scans nothing itself. */
#ifndef ROSTER_NETENUM_H_
#define ROSTER_NETENUM_H_

#include "roster/wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NETENUM_FILE_NAME "unmanaged.txt"

#pragma pack(push, 1)
/* 24 bytes; the caller zeroes it. */
typedef struct UNPROTECTEDINFO {
  DWORD dwListed;         /* machine lines in the list */
  DWORD dwDuplicates;     /* lines that name an earlier line's machine again */
  DWORD dwWithoutAddress; /* distinct machines listed without an address */
  DWORD dwReservedA;      /* 0 */
  DWORD dwUnprotected;    /* distinct machines: dwListed - dwDuplicates */
  DWORD dwReservedB;      /* 0 */
} UNPROTECTEDINFO;
#pragma pack(pop)

/* Nonzero on success. No list yet counts as no machine found. */
ROSTER_EXPORT BOOLEAN ROSTER_CALL GetUnprotectedMachines(UNPROTECTEDINFO* pInfo);

#ifdef __cplusplus
}
#endif

#endif /* ROSTER_NETENUM_H_ */
