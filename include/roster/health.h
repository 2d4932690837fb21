/* The health summary behind the console dashboard's health panel. */
#ifndef ROSTER_HEALTH_H_
#define ROSTER_HEALTH_H_

#include "roster/wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 42 bytes, byte-packed, little-endian. Counts are unsigned; a percentage
 * is the count over its base times 100, truncated, and 255 when that is 255
 * or more (a count above its base). Percentages and counts against the
 * managed clients stay 0 while the database holds no client. */
#pragma pack(push, 1)
typedef struct HEALTHSUMMARY {
  DWORD dwTotalMachines;       /* managed clients + unprotected machines found */
  BYTE bManagedPercent;        /* dwManagedClients of dwTotalMachines */
  DWORD dwManagedClients;      /* client records in the database */
  WORD wOutdatedClients;       /* protected clients not up to date, at most 65535 */
  BYTE bReservedA;             /* 0 */
  DWORD dwReservedA;           /* 0 */
  BYTE bReportPercent;         /* dwReportCount of dwManagedClients */
  DWORD dwReportCount;         /* the report service's report count */
  BYTE bAffectedPercent;       /* dwAffectedLast24Hours of dwManagedClients */
  DWORD dwAffectedLast24Hours; /* machines affected in the last 24 hours */
  WORD wVirusDbAgeDays;        /* days since the update manager's virus database date */
  BYTE bReportExPercent;       /* dwReportExCount of dwManagedClients */
  DWORD dwReportExCount;       /* the report service's data kind 5 count */
  BYTE bProtectionPercent;     /* dwProtectionCount of dwManagedClients */
  DWORD dwProtectionCount;     /* clients in the security-protection state */
  DWORD dwReservedB;           /* 0 */
} HEALTHSUMMARY;
#pragma pack(pop)

/* Fills *pSummary from the client database, the report service, the update
 * status reader and the network enumerator. dwThresholdHours goes to the
 * up-to-date test of every protected client. */
ROSTER_EXPORT BOOLEAN ROSTER_CALL GetORVHealthSummary(HEALTHSUMMARY* pSummary,
                                                      DWORD dwThresholdHours);

#ifdef __cplusplus
}

/* The same offsets on both targets: no member holds a pointer. */
#define ROSTER_HEALTH_AT(member, offset, width)                        \
  static_assert(offsetof(HEALTHSUMMARY, member) == (offset), #member); \
  static_assert(sizeof(((HEALTHSUMMARY*)nullptr)->member) == (width), #member " width")

ROSTER_HEALTH_AT(dwTotalMachines, 0, 4);
ROSTER_HEALTH_AT(bManagedPercent, 4, 1);
ROSTER_HEALTH_AT(dwManagedClients, 5, 4);
ROSTER_HEALTH_AT(wOutdatedClients, 9, 2);
ROSTER_HEALTH_AT(bReservedA, 11, 1);
ROSTER_HEALTH_AT(dwReservedA, 12, 4);
ROSTER_HEALTH_AT(bReportPercent, 16, 1);
ROSTER_HEALTH_AT(dwReportCount, 17, 4);
ROSTER_HEALTH_AT(bAffectedPercent, 21, 1);
ROSTER_HEALTH_AT(dwAffectedLast24Hours, 22, 4);
ROSTER_HEALTH_AT(wVirusDbAgeDays, 26, 2);
ROSTER_HEALTH_AT(bReportExPercent, 28, 1);
ROSTER_HEALTH_AT(dwReportExCount, 29, 4);
ROSTER_HEALTH_AT(bProtectionPercent, 33, 1);
ROSTER_HEALTH_AT(dwProtectionCount, 34, 4);
ROSTER_HEALTH_AT(dwReservedB, 38, 4);
static_assert(sizeof(HEALTHSUMMARY) == 42);

#undef ROSTER_HEALTH_AT
#endif

#endif /* ROSTER_HEALTH_H_ */
