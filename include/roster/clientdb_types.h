/* Structures of the client database's pass-through calls. roster hands
 * these through unchanged; the console's programs and libclientdb.so share
 * them. Byte-packed; a structure that holds pointers keeps its member order,
 * so on x86_64 every member behind a pointer lies 4 bytes further per
 * pointer than on i386. */
#ifndef ROSTER_CLIENTDB_TYPES_H_
#define ROSTER_CLIENTDB_TYPES_H_

#include "roster/record.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

/* One element of a client-info list (DBGetClientsInfoFor): the fields that
 * a list view shows, copied from the stored record. */
typedef struct CLIENTINFO {
  char szClientGUID[CLIENT_GUID_CB];
  WCHAR wszComputerName[CLIENT_NAME_CCH];
  WCHAR wszDomainName[CLIENT_NAME_CCH];
  DWORD dwIPAddress;
  DWORD dwClientType;
  DWORD dwStatus;
  WORD wGroupID;
  WORD wPolicyID;
  CLIENTTIME stLastConnection;
  WCHAR wszOSVersion[CLIENT_NAME_CCH];
} CLIENTINFO;

/* Per-OS statistics as the stored clients are when they are read. */
typedef struct ORVSTATENTRY {
  WCHAR wszOSVersion[CLIENT_NAME_CCH];
  DWORD dwClientCount;    /* clients with this OS text */
  DWORD dwConnectedCount; /* of them, connected (dwStatus bit 0x2) */
  DWORD dwProtectedCount; /* of them, with the product present (wAVFlags bit 0x1) */
  DWORD dwFlaggedCount;   /* of them, with dwStatus bit 0x8 */
  QWORD qwRefreshTime;    /* last change or refresh, seconds since 1 January 1970 UTC */
} ORVSTATENTRY;

/* What DBGetOrvStatisticsData hands out: dwEntryCount entries, one block. */
typedef struct ORVSTATISTICSDATA {
  DWORD dwEntryCount;
  ORVSTATENTRY aEntry[1];
} ORVSTATISTICSDATA;

/* An action requested for a client (DBSetClientActionInfo). */
typedef struct CLIENTACTIONINFO {
  DWORD dwActionID; /* given by the library; ignored when setting */
  char szClientGUID[CLIENT_GUID_CB];
  DWORD dwActionType;
  DWORD dwStatus;
  SYSTEMTIME stRequested;
  WCHAR wszDescription[CLIENT_NAME_CCH];
} CLIENTACTIONINFO;

/* One device enumerated on a computer. */
typedef struct DEVICEINFO {
  WCHAR wszDeviceName[CLIENT_NAME_CCH];
  WCHAR wszDeviceClass[CLIENT_NAME_CCH];
  WCHAR wszHardwareID[CLIENT_NAME_CCH];
  DWORD dwDeviceType;
  DWORD dwStatus;
  BYTE bConnected;
  BYTE abReserved[258];
} DEVICEINFO;

/* The three pointers of the console programs' device vector: first
 * element, just past the last, end of the storage. */
typedef struct DEVICEINFOVECTOR {
  DEVICEINFO* pFirst;
  DEVICEINFO* pLast;
  DEVICEINFO* pEnd;
} DEVICEINFOVECTOR;

/* The devices enumerated on one computer (DBWriteEnumeratedDevicesByComputer).
 * The element count is (pLast - pFirst) bytes / 1827. */
typedef struct ENUMERATEDDEVICES {
  DWORD dwIPAddress;
  DWORD adwReserved[2];
  DEVICEINFOVECTOR vtDeviceInfo;
  WCHAR wszComputerName[CLIENT_NAME_CCH];
} ENUMERATEDDEVICES;

/* RpDBGetClientRecords: pvResult points to this, pvParam to the one below.
 * The records are given back with DBFreeClientTableRecords. */
typedef struct RPCLIENTRECORDS {
  DWORD dwCount;
  CLIENTTABLEREC* pRecords;
} RPCLIENTRECORDS;

typedef struct RPCLIENTRECORDSPARAM {
  DWORD dwFirst;    /* position of the first record, 0-based */
  DWORD dwMaxCount; /* at most this many records; 0: all from dwFirst on */
} RPCLIENTRECORDSPARAM;

/* RpDBMoveClientTableRecByGUIDs: pvGuids points to this. */
typedef struct RPGUIDLIST {
  DWORD dwCount;
  const char* const* ppszGuids;
} RPGUIDLIST;

#pragma pack(pop)

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(CLIENTINFO) == 1634);
static_assert(offsetof(CLIENTINFO, stLastConnection) == 1096);
static_assert(sizeof(ORVSTATENTRY) == 544);
static_assert(offsetof(ORVSTATISTICSDATA, aEntry) == 4);
static_assert(sizeof(CLIENTACTIONINFO) == 588);
static_assert(sizeof(DEVICEINFO) == 1827);
static_assert(offsetof(ENUMERATEDDEVICES, vtDeviceInfo) == 12);
static_assert(offsetof(RPCLIENTRECORDS, pRecords) == 4);
#if defined(__i386__)
static_assert(offsetof(ENUMERATEDDEVICES, vtDeviceInfo.pLast) == 16);
static_assert(offsetof(ENUMERATEDDEVICES, wszComputerName) == 24);
static_assert(sizeof(ENUMERATEDDEVICES) == 544);
static_assert(sizeof(RPCLIENTRECORDS) == 8);
static_assert(sizeof(RPGUIDLIST) == 8);
#else
static_assert(offsetof(ENUMERATEDDEVICES, vtDeviceInfo.pLast) == 20);
static_assert(offsetof(ENUMERATEDDEVICES, wszComputerName) == 36);
static_assert(sizeof(ENUMERATEDDEVICES) == 556);
static_assert(sizeof(RPCLIENTRECORDS) == 12);
static_assert(sizeof(RPGUIDLIST) == 12);
#endif
#endif

#endif /* ROSTER_CLIENTDB_TYPES_H_ */
