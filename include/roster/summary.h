/* The dashboard's figures: client counts by state, the list of disconnected
 * clients, the up-to-date test, and the console server's and the update
 * manager's own records. Byte-packed; a structure that holds a pointer keeps
 * its member order, so on x86_64 the members behind it lie 4 bytes further
 * than on i386. */
#ifndef ROSTER_SUMMARY_H_
#define ROSTER_SUMMARY_H_

#include "roster/record.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

/* One disconnected client; nodes in the database's order, the last with a
 * null pNext. Allocated and freed only by roster. */
typedef struct DISCONNECTEDCLIENTINFO {
  DWORD dwIPAddress;
  WCHAR wszComputerName[CLIENT_NAME_CCH];
  char szClientGUID[CLIENT_GUID_CB];
  struct DISCONNECTEDCLIENTINFO* pNext;
} DISCONNECTEDCLIENTINFO;

/* Filled by GetClientTableSummary. The four up-to-date members count the
 * protected clients (client type 1 with the product present): up to date,
 * else by the age of the last update: 72 to 186, 186 to 360, 360 hours and
 * more. A client outdated by less than 72 hours is in none of them. */
typedef struct CLIENTTABLESUMMARY {
  DWORD dwTotalClients;
  DWORD dwConnectedClients;
  DWORD dwUpToDateClients;
  DWORD dwOutdated72To186;
  DWORD dwOutdated186To360;
  DWORD dwOutdated360Plus;
  DWORD dwDisconnectedClients;
  DISCONNECTEDCLIENTINFO* pDisconnectedList; /* the caller's until ReleaseClientTableSummary */
} CLIENTTABLESUMMARY;

/* Filled by GetClientTableSummaryEx: the client database's dashboard
 * counts, with roster's up-to-date counts added to dwUpToDateClients and
 * dwOutdatedClients. */
typedef struct CLIENTTABLESUMMARYEX {
  DWORD dwDashboardA;
  DWORD dwDashboardB;
  DWORD dwDashboardC;
  DWORD dwUpToDateClients;
  DWORD dwOutdatedClients;
  DWORD dwDashboardD;
  DWORD dwDashboardE;
} CLIENTTABLESUMMARYEX;

#pragma pack(pop)

/* Each writes the caller's structure only when it succeeds. */
ROSTER_EXPORT BOOLEAN ROSTER_CALL GetClientTableSummary(CLIENTTABLESUMMARY* pSummary,
                                                        DWORD dwThresholdHours);
/* Frees the disconnected list; the members keep their values (the list
 * pointer is then invalid). Once per summary. */
ROSTER_EXPORT BOOLEAN ROSTER_CALL ReleaseClientTableSummary(CLIENTTABLESUMMARY* pSummary);
ROSTER_EXPORT BOOLEAN ROSTER_CALL GetClientTableSummaryEx(CLIENTTABLESUMMARYEX* pSummary,
                                                          DWORD dwThresholdHours, DWORD* pdwError);
/* 1 when the client's last update is at most dwThresholdHours whole hours
 * old (with a threshold of 0: not in the past). The console server's record
 * is judged by the console server's update date when there is one. Checks
 * no argument beyond a null record (answer 0) and traces nothing. */
ROSTER_EXPORT BOOLEAN ROSTER_CALL IsClientUpToDate(const CLIENTTABLEREC* pRec,
                                                   DWORD dwThresholdHours);
/* The console server's record: its product version, last update and the
 * version's third word. */
ROSTER_EXPORT BOOLEAN ROSTER_CALL GetAdminScannerVerInfo(CLIENTVERSION* pVersion,
                                                         CLIENTTIME* pLastUpdate,
                                                         WORD* pwVersionWord);
/* The update manager's record. The name is cut to *pcchComputerName units
 * (terminator included); pszClientGUID (40 bytes) may be null. dwUnused is
 * not read. */
ROSTER_EXPORT BOOLEAN ROSTER_CALL GetUpdateManagerInfo(DWORD* pdwIPAddress, BYTE* pbStatusFlag,
                                                       WCHAR* pwszComputerName,
                                                       const DWORD* pcchComputerName,
                                                       char* pszClientGUID, DWORD dwUnused);

#ifdef __cplusplus
}  // extern "C"

#define ROSTER_SUMMARY_AT(type, member, offset, width)        \
  static_assert(offsetof(type, member) == (offset), #member); \
  static_assert(sizeof(((type*)nullptr)->member) == (width), #member " width")

ROSTER_SUMMARY_AT(DISCONNECTEDCLIENTINFO, dwIPAddress, 0, 4);
ROSTER_SUMMARY_AT(DISCONNECTEDCLIENTINFO, wszComputerName, 4, 520);
ROSTER_SUMMARY_AT(DISCONNECTEDCLIENTINFO, szClientGUID, 524, 40);
ROSTER_SUMMARY_AT(DISCONNECTEDCLIENTINFO, pNext, 564, sizeof(void*));
ROSTER_SUMMARY_AT(CLIENTTABLESUMMARY, dwTotalClients, 0, 4);
ROSTER_SUMMARY_AT(CLIENTTABLESUMMARY, dwConnectedClients, 4, 4);
ROSTER_SUMMARY_AT(CLIENTTABLESUMMARY, dwUpToDateClients, 8, 4);
ROSTER_SUMMARY_AT(CLIENTTABLESUMMARY, dwOutdated72To186, 12, 4);
ROSTER_SUMMARY_AT(CLIENTTABLESUMMARY, dwOutdated186To360, 16, 4);
ROSTER_SUMMARY_AT(CLIENTTABLESUMMARY, dwOutdated360Plus, 20, 4);
ROSTER_SUMMARY_AT(CLIENTTABLESUMMARY, dwDisconnectedClients, 24, 4);
ROSTER_SUMMARY_AT(CLIENTTABLESUMMARY, pDisconnectedList, 28, sizeof(void*));
ROSTER_SUMMARY_AT(CLIENTTABLESUMMARYEX, dwDashboardA, 0, 4);
ROSTER_SUMMARY_AT(CLIENTTABLESUMMARYEX, dwDashboardB, 4, 4);
ROSTER_SUMMARY_AT(CLIENTTABLESUMMARYEX, dwDashboardC, 8, 4);
ROSTER_SUMMARY_AT(CLIENTTABLESUMMARYEX, dwUpToDateClients, 12, 4);
ROSTER_SUMMARY_AT(CLIENTTABLESUMMARYEX, dwOutdatedClients, 16, 4);
ROSTER_SUMMARY_AT(CLIENTTABLESUMMARYEX, dwDashboardD, 20, 4);
ROSTER_SUMMARY_AT(CLIENTTABLESUMMARYEX, dwDashboardE, 24, 4);
static_assert(sizeof(CLIENTTABLESUMMARYEX) == 28);
#if defined(__i386__)
static_assert(sizeof(DISCONNECTEDCLIENTINFO) == 568);
static_assert(sizeof(CLIENTTABLESUMMARY) == 32);
#else
static_assert(sizeof(DISCONNECTEDCLIENTINFO) == 572);
static_assert(sizeof(CLIENTTABLESUMMARY) == 36);
#endif

#undef ROSTER_SUMMARY_AT
#endif

#endif /* ROSTER_SUMMARY_H_ */
