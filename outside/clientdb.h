// What roster requires of the client database library (libclientdb.so).
// Every call returns a one-byte boolean (nonzero: success) and, the free
// calls aside, takes last `pdwError`, set on failure. GUIDs are 8-bit
// strings. Record lists are contiguous CLIENTTABLEREC arrays owned by the
// library and given back with its free calls.
#ifndef ROSTER_OUTSIDE_CLIENTDB_H_
#define ROSTER_OUTSIDE_CLIENTDB_H_

#include "roster/clientdb_types.h"
#include "roster/record.h"

#pragma pack(push, 1)
// 1072 bytes; the group's policy ID is the 16-bit value at offset 4.
struct GROUPDETAILS {
  WORD wGroupID;
  WORD wParentGroupID;
  WORD wPolicyID;
  WORD wReserved;
  WCHAR wszGroupName[CLIENT_NAME_CCH];
  WCHAR wszDescription[CLIENT_NAME_CCH];
  BYTE abReserved[24];
};
#pragma pack(pop)
static_assert(sizeof(GROUPDETAILS) == 1072);
static_assert(offsetof(GROUPDETAILS, wPolicyID) == 4);

#pragma pack(push, 1)
// One group of DBGetGroupList: its record and how many clients it holds.
struct GROUPLISTENTRY {
  GROUPDETAILS details;
  DWORD dwClientCount;
};
#pragma pack(pop)
static_assert(sizeof(GROUPLISTENTRY) == 1076);

#pragma pack(push, 1)
// One snapshot of the dashboard's counts, for the trends over days.
struct SUMMARYSNAPSHOT {
  int64_t tTime;  // seconds since 1 January 1970 UTC
  DWORD dwHours;  // the up-to-date threshold the counts used
  DWORD dwTotalClients;
  DWORD dwConnectedClients;
  DWORD dwDisconnectedClients;
  DWORD dwUpToDateClients;
  DWORD dwOutdatedClients;  // protected clients not up to date
  DWORD dwInactiveClients;  // not connected within the threshold
};
#pragma pack(pop)
static_assert(sizeof(SUMMARYSNAPSHOT) == 36);
static_assert(offsetof(GROUPLISTENTRY, dwClientCount) == 1072);

// Error values that callers test; every other one is listed with the
// library's documentation.
inline constexpr DWORD kDbErrorRecordExists = 10;
inline constexpr DWORD kDbErrorNoRecord = 11;
inline constexpr DWORD kDbErrorInvalidArgument = 12;  // null pointer, bad GUID, size, kind, column
inline constexpr DWORD kDbErrorBusy = 13;             // still locked after the busy timeout
inline constexpr DWORD kDbErrorCorrupt = 14;          // not a database, or a damaged one
inline constexpr DWORD kDbErrorIo = 15;               // read or write failed, disk full, read-only
inline constexpr DWORD kDbErrorNoConsole = 16;        // configuration folder unknown or unusable
inline constexpr DWORD kDbErrorNoMemory = 17;         // out of memory
inline constexpr DWORD kDbErrorBufferTooSmall = 18;   // the caller's buffer cannot hold the value
inline constexpr DWORD kDbErrorSchema = 19;           // a database of another schema version
inline constexpr DWORD kDbErrorInternal = 20;         // any other database failure
// Refusals that keep the stored records consistent.
inline constexpr DWORD kDbErrorKeyMismatch = 30;    // a record's szClientGUID is not its key
inline constexpr DWORD kDbErrorNoGroup = 31;        // the client's group does not exist
inline constexpr DWORD kDbErrorGroupInUse = 32;     // the group still has clients
inline constexpr DWORD kDbErrorNoTransaction = 33;  // DBEndTransaction without DBBeginTransaction
inline constexpr DWORD kDbErrorRolledBack = 34;     // a commit found the transaction rolled back

// dwStatus bit that the database reads as "connected" (selector kind 1).
inline constexpr DWORD kDbStatusConnected = 0x2;

// Positions in the block of DBGetClientCountForDashbord.
inline constexpr unsigned kDashboardTotal = 0;
inline constexpr unsigned kDashboardConnected = 1;
inline constexpr unsigned kDashboardDisconnected = 2;
inline constexpr unsigned kDashboardUpToDate = 3;  // left 0: the caller counts
inline constexpr unsigned kDashboardOutdated = 4;  // left 0: the caller counts
inline constexpr unsigned kDashboardInactive = 5;
inline constexpr unsigned kDashboardAttention = 6;  // stored dwStatus has 0x4 or 0x8

// Selector kinds of DBGetClientsFor / DBGetClientsInfoFor.
inline constexpr DWORD kSelectConnectionState = 1;  // value 1 connected, 2 disconnected
inline constexpr DWORD kSelectClientType = 2;       // value: CT_* bit
inline constexpr DWORD kSelectGroup = 3;            // value: 16-bit group ID, size 2
inline constexpr DWORD kSelectOfflineTask = 9;      // dwAVFlagsA mask (0x441) with its flag

inline constexpr unsigned kDashboardCountCount = 7;

// Refusals of the file and of the settings (console/clientdb/README.md).
inline constexpr DWORD kDbErrorForeignFile = 40;  // the file is not a client database of ours
inline constexpr DWORD kDbErrorBadSetting = 41;   // a setting of the library has no valid value
inline constexpr DWORD kDbErrorLiveFile = 42;     // a backup onto, or restore from, the live files

// Numbered pass-through arguments may carry an address: pointer-sized.
using DBARG = uintptr_t;

extern "C" {
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetClientRecordCount(DWORD* pCount, DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBInsertClientRecord(const CLIENTTABLEREC* pRec, DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBUpdateClientRecord(const char* pcszGuid,
                                                       const CLIENTTABLEREC* pRec, BOOLEAN bFlag,
                                                       DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetClientInfo(const char* pcszGuid, CAINFO* pInfo,
                                                  DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetOSInfo(const char* pcszGuid, OSINFO* pInfo, DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetAVInfo(const char* pcszGuid, AVINFO* pInfo, DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBSetClientInfo(const char* pcszGuid, const CAINFO* pInfo,
                                                  DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBSetClientInfoEx(const char* pcszGuid, const CAINFO* pInfo,
                                                    DWORD dwValue, DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBSetOSInfo(const char* pcszGuid, const OSINFO* pInfo,
                                              DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBSetAVInfo(const char* pcszGuid, const AVINFO* pInfo,
                                              DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBDeleteClientRecord(const char* pcszGuid, DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBDeleteAllClientRecords(DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetClientRecordRange(DWORD dwFirst, DWORD dwLast,
                                                         CLIENTTABLEREC** ppList, DWORD* pdwCount,
                                                         DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetClientsFor(DWORD dwKind, const void* pValue, DWORD cbValue,
                                                  DWORD dwFlag, CLIENTTABLEREC** ppList,
                                                  DWORD* pdwCount, DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBFreeClientTableRecords(CLIENTTABLEREC* pList);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetGroupDetails(WORD wGroupID, GROUPDETAILS* pDetails,
                                                    DWORD* pdwError);
// Every group by ID, each with its client count; there is always group 0.
// The list goes back with DBFreeGroupList.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetGroupList(GROUPLISTENTRY** ppList, DWORD* pdwCount,
                                                 DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBFreeGroupList(GROUPLISTENTRY* pList);
// Keeps a snapshot and drops those older than dwKeepDays (0 keeps all).
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBAddSummarySnapshot(const SUMMARYSNAPSHOT* pSnapshot,
                                                       DWORD dwKeepDays, DWORD* pdwError);
// The snapshots taken at tSince or later, oldest first; none is not an
// error (a null list, count 0). Given back with DBFreeSummarySnapshots.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetSummarySnapshots(int64_t tSince, SUMMARYSNAPSHOT** ppList,
                                                        DWORD* pdwCount, DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBFreeSummarySnapshots(SUMMARYSNAPSHOT* pList);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBAddOrvStatisticsData(const WCHAR* pwszOSVersion,
                                                         DWORD* pdwError);
// counts: seven 32-bit values, zeroed by the caller.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetClientCountForDashbord(DWORD* pCounts,
                                                              DWORD dwThresholdHours,
                                                              DWORD* pdwError);

// Replication side.
ROSTER_EXPORT BOOLEAN ROSTER_CALL RpDBGetClientTableRecByGUID(const char* pcszGuid,
                                                              CLIENTTABLEREC* pRec,
                                                              DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL RpDBAddClientTableRecByGUID(const CLIENTTABLEREC* pRec,
                                                              DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL RpDBUpdateClientTableRecByGUID(const char* pcszGuid,
                                                                 const CLIENTTABLEREC* pRec,
                                                                 DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL RpDBGetClientRecordCount(DWORD* pCount, DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL RpDBDeleteClientRecord(const char* pcszGuid, DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL RpDBMoveClientTableRecByGUIDs(const void* pvGuids,
                                                                DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL RpDBGetClientRecords(void* pvResult, const void* pvParam,
                                                       DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL RpDBRemoveDuplicateClients(DWORD* pdwError);

// Pass-through calls.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBIsClientExistInDomain(const void* pvClient,
                                                          const void* pvDomain, DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetClientsInfoFor(DWORD dwKind, const void* pValue,
                                                      DWORD cbValue, void** ppInfo, DWORD* pdwCount,
                                                      DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBFreeClientInfo(void* pInfo);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetOrvStatisticsData(void** ppOrvStatData, DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBFreeOrvStatisticsData(void* pOrvStatData, DBARG arg2,
                                                          DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBSetClientDataByColumn(DBARG arg1, DBARG arg2, DBARG arg3,
                                                          DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBRPGetClientData(DBARG arg1, DBARG arg2, DBARG arg3, DBARG arg4,
                                                    DBARG arg5, DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBRPSetClientData(DBARG arg1, DBARG arg2, DBARG arg3, DBARG arg4,
                                                    DBARG arg5, DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBSetClientActionInfo(DBARG arg1, DBARG arg2, DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBUpdateClientActionStatus(DBARG arg1, DBARG arg2,
                                                             DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBWriteEnumeratedDevicesByComputer(const void* pDevices,
                                                                     DWORD* pdwError);

// What the numbered pass-through arguments mean (console/clientdb/README.md):
// DBSetClientDataByColumn(GUID, column name, value pointer);
// DBRPGetClientData(GUID, column name, buffer size, buffer, DWORD* size out);
// DBRPSetClientData(GUID, column name, value size, value, reserved);
// DBSetClientActionInfo(const CLIENTACTIONINFO*, DWORD* action ID out or 0);
// DBUpdateClientActionStatus(action ID, new status);
// DBFreeOrvStatisticsData(data, reserved). GUIDs and column names are 8-bit
// strings; DBIsClientExistInDomain takes UTF-16 computer and domain names.

// The calling thread's transaction bracket: the outermost begin takes the
// write lock (other writers, in any process, wait), inner pairs nest and
// every call made in between joins it; the outermost end commits (bCommit
// nonzero) or rolls back. An inner end with bCommit 0 undoes only what was
// done since its own begin.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBBeginTransaction(DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBEndTransaction(BOOLEAN bCommit, DWORD* pdwError);
// A bracket for reads only: the calls in it see one snapshot of the
// database, and the outermost begin takes no lock that keeps writers or
// other readers waiting (inside another bracket it nests as any begin
// does). Ended by DBEndTransaction. A write inside it may fail as busy.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBBeginReadTransaction(DWORD* pdwError);

// Beyond what roster calls: groups, bulk inserts and read-backs, for the
// console's tools and for tests.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBAddGroup(const GROUPDETAILS* pDetails, DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBSetGroupDetails(const GROUPDETAILS* pDetails, DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBDeleteGroup(WORD wGroupID, DWORD* pdwError);
// All or nothing: error 10 when one of the GUIDs exists (or repeats).
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBInsertClientRecords(const CLIENTTABLEREC* pRecs, DWORD dwCount,
                                                        DWORD* pdwError);
// Pages in the order added, by key: the records after the one whose key is
// *pqwKey (0 for the first page), at most dwMaxCount (not 0); *pqwKey then
// holds the last one's key. None left: success, null list, count 0.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetClientRecordsAfter(QWORD* pqwKey, DWORD dwMaxCount,
                                                          CLIENTTABLEREC** ppList, DWORD* pdwCount,
                                                          DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetClientActionInfo(DWORD dwActionID, CLIENTACTIONINFO* pAction,
                                                        DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetEnumeratedDevicesByComputer(const WCHAR* pwszComputerName,
                                                                   DEVICEINFO** ppList,
                                                                   DWORD* pdwCount,
                                                                   DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBFreeEnumeratedDevices(DEVICEINFO* pList);
// A page of clients, filtered, sorted, paged and counted in the database, so
// that a caller holds only the page. A client matches when every filter
// given holds: its group (CLIENTQUERY_BY_GROUP), any bit of dwStatusAny
// (0: no such test), no bit of dwStatusNone, pszSearch (UTF-8, at most
// CLIENTQUERY_MAX_SEARCH bytes; null or empty: none) inside its computer
// name or GUID (A to Z in any case) or its dotted IP address, and each bit
// of dwFilters beyond the group:
// - CLIENTQUERY_BY_OS: the OS version is pszOSVersion exactly (UTF-8, at
//   most CLIENTQUERY_MAX_OS_TEXT bytes; every unit counts, case included);
// - CLIENTQUERY_BY_UPDATE_AGE: a protected client (client type CT_AV_CLIENT
//   and AV_FLAG_PRODUCT_PRESENT) whose last update is dwUpdateAgeFrom
//   seconds old or more and less than dwUpdateAgeTo (0: no bound). The age
//   is the local time now less stLastUpdate, both read as standard time; a
//   stamp that cannot be read, or is not in the past, is 0 seconds old;
// - CLIENTQUERY_NEW_DETECTIONS: dwNewVirusCount is not 0;
// - CLIENTQUERY_ANY_DETECTION: dwNewVirusCount or dwPrevVirusCount is not 0;
// - CLIENTQUERY_AFFECTED_LAST_DAY: new detections and a last connection in
//   the last 24 hours (the local time now less at most 86,400 seconds, not
//   later than now; one that cannot be read is none);
// - CLIENTQUERY_SECURITY_PROTECTION: dwAVFlagsA has every bit of 0x441.
// The list holds
// up to dwLimit (1 to CLIENTQUERY_MAX_LIMIT) of them from dwOffset on, in
// the order of dwSort, ties in the order the clients were added
// (bDescending reverses the whole order); *pdwTotal gets how many match.
// No client on the page is a success with a null list. Freed with
// DBFreeClientTableRecords.
#define CLIENTQUERY_BY_GROUP 0x1u
#define CLIENTQUERY_BY_OS 0x2u
#define CLIENTQUERY_BY_UPDATE_AGE 0x4u
#define CLIENTQUERY_NEW_DETECTIONS 0x8u
#define CLIENTQUERY_ANY_DETECTION 0x10u
#define CLIENTQUERY_AFFECTED_LAST_DAY 0x20u
#define CLIENTQUERY_SECURITY_PROTECTION 0x40u
#define CLIENTQUERY_FILTERS 0x7Fu  // every bit above
#define CLIENTQUERY_MAX_LIMIT 1000u
#define CLIENTQUERY_MAX_SEARCH 256u
#define CLIENTQUERY_MAX_OS_TEXT 780u  // CLIENT_NAME_CCH units of 3 bytes at most
enum {
  CLIENTQUERY_SORT_POSITION = 0,  // the order added
  // Computer name in natural order: runs of ASCII digits compare as numbers
  // (SEED-PC-2 before SEED-PC-10; PC-02 and PC-2 tie), every other character
  // by code point with A to Z in any case; then domain (A to Z in any case).
  CLIENTQUERY_SORT_NAME = 1,
  CLIENTQUERY_SORT_GUID = 2,  // A to Z in any case
  CLIENTQUERY_SORT_IP = 3,    // as a number
  CLIENTQUERY_SORT_GROUP = 4,
  CLIENTQUERY_SORT_STATUS = 5,
  CLIENTQUERY_SORT_OS = 6,               // OS version, by code point
  CLIENTQUERY_SORT_LAST_CONNECTION = 7,  // one that cannot be read first
  CLIENTQUERY_SORT_COUNT = 8
};
typedef struct _CLIENTQUERY {
  DWORD dwFilters;  // CLIENTQUERY_BY_* and the others above, or 0
  WORD wGroupID;
  WORD wReserved;  // 0
  DWORD dwStatusAny;
  DWORD dwStatusNone;
  const char* pszSearch;
  DWORD dwSort;
  DWORD bDescending;
  DWORD dwOffset;
  DWORD dwLimit;
  const char* pszOSVersion;  // CLIENTQUERY_BY_OS, else ignored
  DWORD dwUpdateAgeFrom;     // CLIENTQUERY_BY_UPDATE_AGE, seconds
  DWORD dwUpdateAgeTo;
} CLIENTQUERY;
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBQueryClientRecords(const CLIENTQUERY* pQuery,
                                                       CLIENTTABLEREC** ppList, DWORD* pdwCount,
                                                       DWORD* pdwTotal, DWORD* pdwError);
// A value that changes whenever the client database changes (a commit of
// any connection, in any process, this one's included), for caches of
// figures computed from it: equal values mean nothing changed in between.
// SQLite: the data version as a connection of its own that never writes
// sees it; PostgreSQL: what the statement's snapshot sees as committed (its
// xmax and the number of transactions in progress below it), which moves
// exactly when a transaction becomes visible to others, not when its commit
// is written to the log (before it is visible, or after for an asynchronous
// commit). Other databases of the server and rollbacks move it too: it may
// change without a change here, never the other way round.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetDataVersion(QWORD* pqwVersion, DWORD* pdwError);
// The whole database while the console runs (SQLite's online backup): a
// consistent copy into the file named (replaced only once complete), and
// the database replaced by such a copy, seen by every connection at its next
// read. The restore takes only a client database of this version.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBBackupDatabase(const WCHAR* pwszFile, DWORD* pdwError);
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBRestoreDatabase(const WCHAR* pwszFile, DWORD* pdwError);
}

#endif  // ROSTER_OUTSIDE_CLIENTDB_H_
