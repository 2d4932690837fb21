/* The exported functions of roster. Every one uses the platform's standard
 * calling convention for exports (stdcall on i386) and returns a one-byte
 * boolean: 1 for success, 0 for failure. No exception leaves the library. */
#ifndef ROSTER_ROSTER_H_
#define ROSTER_ROSTER_H_

#include "roster/record.h"
#include "roster/summary.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ROSTER_API ROSTER_EXPORT BOOLEAN ROSTER_CALL

/* ---- Flat client table file (roster.dat) -------------------------------- */
/* `size` is the size of `path` in bytes. */
ROSTER_API GetClientTablePath(WCHAR* path, DWORD size);

/* By IP address. */
ROSTER_API GetClientTableRecByIP(DWORD ip, CLIENTTABLEREC* pRec);
ROSTER_API GetClientAgentInfoByIP(DWORD ip, CAINFO* pCAInfo);
ROSTER_API GetClientOSInfoByIP(DWORD ip, OSINFO* pOSInfo);
ROSTER_API GetClientAVInfoByIP(DWORD ip, AVINFO* pAVInfo);
ROSTER_API AddClientTableRecByIP(DWORD ip, const CLIENTTABLEREC* pRec);
ROSTER_API SetClientTableRecByIP(DWORD ip, const CLIENTTABLEREC* pRec);
ROSTER_API SetClientAgentInfoByIP(DWORD ip, const CAINFO* pCAInfo);
ROSTER_API SetClientOSInfoByIP(DWORD ip, const OSINFO* pOSInfo);
ROSTER_API SetClientAVInfoByIP(DWORD ip, const AVINFO* pAVInfo);
ROSTER_API DeleteClientTableRecByIP(DWORD ip);

/* By position, and the two operations of the family that use the database. */
ROSTER_API GetClientTableRecordCount(DWORD* pCount);
ROSTER_API ResetClientTable(void);
ROSTER_API GetClientTableRec(DWORD index, CLIENTTABLEREC* pRec);
ROSTER_API GetClientAgentInfo(DWORD index, CAINFO* pCAInfo);
ROSTER_API GetClientOSInfo(DWORD index, OSINFO* pOSInfo);
ROSTER_API GetClientAVInfo(DWORD index, AVINFO* pAVInfo);

/* By computer name. */
ROSTER_API AddClientTableRecByName(const WCHAR* name, const CLIENTTABLEREC* pRec);
ROSTER_API GetClientTableRecByName(const WCHAR* name, CLIENTTABLEREC* pRec);
ROSTER_API GetClientAgentInfoByName(const WCHAR* name, CAINFO* pCAInfo);
ROSTER_API GetClientOSInfoByName(const WCHAR* name, OSINFO* pOSInfo);
ROSTER_API GetClientAVInfoByName(const WCHAR* name, AVINFO* pAVInfo);
ROSTER_API SetClientTableRecByName(const WCHAR* name, const CLIENTTABLEREC* pRec);
ROSTER_API SetClientAgentInfoByName(const WCHAR* name, const CAINFO* pCAInfo);
ROSTER_API SetClientOSInfoByName(const WCHAR* name, const OSINFO* pOSInfo);
ROSTER_API SetClientAVInfoByName(const WCHAR* name, const AVINFO* pAVInfo);
ROSTER_API DeleteClientTableRecByName(const WCHAR* name);

/* Whole-table operations. Group and policy IDs are 16-bit values. */
ROSTER_API ResetVirusLogAllClients(void);
ROSTER_API SetClientGroupIDByName(const WCHAR* name, WORD wGroupID);
ROSTER_API ChangePolicyAndGroupForClient(const WCHAR* name, WORD wGroupID, WORD wPolicyID);

/* ---- Client database, by GUID ------------------------------------------- */
ROSTER_API AddClientTableRecByGUID(const char* pcszGuid, const CLIENTTABLEREC* pRec);
ROSTER_API GetClientTableRecByGUID(const char* pcszGuid, CLIENTTABLEREC* pRec);
ROSTER_API DeleteClientTableRecByGUID(const char* pcszGuid);
ROSTER_API GetClientAgentInfoByGUID(const char* pcszGuid, CAINFO* pCAInfo);
ROSTER_API GetClientOSInfoByGUID(const char* pcszGuid, OSINFO* pOSInfo);
ROSTER_API GetClientAVInfoByGUID(const char* pcszGuid, AVINFO* pAVInfo);
ROSTER_API SetClientTableRecByGUID(const char* pcszGuid, const CLIENTTABLEREC* pRec);
ROSTER_API SetClientAgentInfoByGUID(const char* pcszGuid, const CAINFO* pCAInfo);
ROSTER_API SetClientAgentInfoByGUIDEx(const char* pcszGuid, const CAINFO* pCAInfo, DWORD dwValue);
ROSTER_API SetClientOSInfoByGUID(const char* pcszGuid, const OSINFO* pOSInfo);
ROSTER_API SetClientAVInfoByGUID(const char* pcszGuid, const AVINFO* pAVInfo);
ROSTER_API SetClientGroupIDByGUID(const char* pcszGuid, WORD wGroupID);
ROSTER_API ChangePolicyAndGroupForClientByGuid(const char* pcszGuid, WORD wGroupID, WORD wPolicyID);

/* Replication side. `pvGuids`, `pvResult` and `pvParam` are the client
 * database's own structures, passed through. */
ROSTER_API RpAddClientTableRecByGUID(const char* pcszGuid, const CLIENTTABLEREC* pRec);
ROSTER_API RpDeleteClientRecord(const char* pcszGuid);
ROSTER_API RpGetClientRecordCount(DWORD* pCount);
ROSTER_API RpGetClientTableRecByGUID(const char* pcszGuid, CLIENTTABLEREC* pRec);
ROSTER_API RpMoveClientTableRecByGUIDs(const void* pvGuids);
ROSTER_API RpUpdateClientTableRecByGUID(const char* pcszGuid, const CLIENTTABLEREC* pRec);
ROSTER_API RpGetClientRecords(void* pvResult, const void* pvParam);
ROSTER_API RpRemoveDuplicateClients(void);

/* ---- Grouped queries, group and policy changes, pass-through records ---- */
/* The selector (dwKind, pValue, cbValue) and dwOption are the client
 * database's (DBGetClientsFor). Lists handed out belong to the database and
 * are given back with the matching free call. */
ROSTER_API GetClientListGroupedBy(DWORD dwKind, const void* pValue, DWORD cbValue, DWORD dwOption,
                                  CLIENTTABLEREC** ppRecords, DWORD* pdwCount);
ROSTER_API FreeGroupedClientList(CLIENTTABLEREC* pRecords);
/* pvClient, pvDomain: UTF-16 computer and domain names. */
ROSTER_API IsClientExistInDomain(const void* pvClient, const void* pvDomain);
/* *ppInfo: a CLIENTINFO array (roster/clientdb_types.h). */
ROSTER_API GetClientInfoGroupedBy(DWORD dwKind, const void* pValue, DWORD cbValue, void** ppInfo,
                                  DWORD* pdwCount);
ROSTER_API FreeGroupedClientInfo(void* pInfo);

/* Numbered arguments mean something to the client database only and are
 * handed to it unchanged; they may carry an address, so they are
 * pointer-sized. */
ROSTER_API RPGetClientData(uintptr_t arg1, uintptr_t arg2, uintptr_t arg3, uintptr_t arg4,
                           uintptr_t arg5, DWORD* pdwError);
ROSTER_API RPSetClientData(uintptr_t arg1, uintptr_t arg2, uintptr_t arg3, uintptr_t arg4,
                           uintptr_t arg5, DWORD* pdwError);
ROSTER_API SetClientDataByColumn(uintptr_t arg1, uintptr_t arg2, uintptr_t arg3, DWORD* pdwError);
ROSTER_API AddOrvStatisticsData(const WCHAR* pwszOSVersion);
/* *ppOrvStatData: an ORVSTATISTICSDATA block (roster/clientdb_types.h). */
ROSTER_API GetOrvStatisticsData(void** ppOrvStatData);
ROSTER_API FreeOrvStatisticsData(void* pOrvStatData, uintptr_t arg2);
ROSTER_API SetClientActionInfo(uintptr_t arg1, uintptr_t arg2, DWORD* pdwError);
ROSTER_API UpdateClientActionStatus(uintptr_t arg1, uintptr_t arg2, DWORD* pdwError);
/* pDevices: an ENUMERATEDDEVICES (roster/clientdb_types.h). */
ROSTER_API WriteEnumeratedDevicesByComputer(const void* pDevices, DWORD* pdwError);

/* Every client of wGroupID into wNewGroupID; marked for a policy update
 * when the group's policy is not wPolicyID. */
ROSTER_API ChangeClientsGroupIDAndPolicyID(WORD wGroupID, WORD wNewGroupID, WORD wPolicyID);
/* Every client of wGroupID marked for a policy update when the group's
 * policy is not wPolicyID. */
ROSTER_API ChangePolicyForGroupClients(WORD wGroupID, WORD wPolicyID);

/* ---- Merge of a client report ------------------------------------------- */
/* bReplication 1 works on the replication side, any other value on the
 * ordinary client database. */
ROSTER_API MergeAndUpdateClientRecordEx(const char* pcszGuid, const CLIENTTABLEREC* pcRec,
                                        const CLIENTTABLEREC* pcUpdatedRec, BOOLEAN bReplication,
                                        DWORD* pdwError);
ROSTER_API MergeAndUpdateClientRecord(const char* pcszGuid, const CLIENTTABLEREC* pcRec,
                                      const CLIENTTABLEREC* pcUpdatedRec, DWORD* pdwError);

/* ---- Inactive clients --------------------------------------------------- */
/* Called once per removed client with the caller's context and the client's
 * record, valid only during the call; nonzero for success. */
typedef BOOLEAN(ROSTER_CALL* PFNREMOVECLIENTCALLBACK)(uintptr_t pvContext,
                                                      const CLIENTTABLEREC* pRec);
ROSTER_API RemoveInactiveClients(DWORD dwInactiveHours,
                                 PFNREMOVECLIENTCALLBACK pfnRemoveClientCallback,
                                 uintptr_t pvContext);

#ifdef __cplusplus
}
#endif

#endif /* ROSTER_ROSTER_H_ */
