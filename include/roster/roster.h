/* The exported functions of roster. Every one uses the platform's standard
 * calling convention for exports (stdcall on i386) and returns a one-byte
 * boolean: 1 for success, 0 for failure. No exception leaves the library.
 *
 * The console root: ROSTER_CONSOLE_ROOT, or SetAdmnConRootDir from inside
 * the process (roster/console_root.h). Version: roster/version.h.
 *
 * Why a call failed:
 * - RosterGetLastFailure (roster/last_failure.h): the calling thread's last
 *   failure, the trace line that ended the failed call and, where a
 *   database call failed on the way, the database's error value
 *   (roster/clientdb_errors.h, DBGetErrorText) and its own words. This
 *   tells apart what the result alone does not: a folder that is no console
 *   root (16, "the configuration folder ... does not exist"), an unknown
 *   GUID (11), a missing group (31), a record whose GUID is not its key
 *   (30), a server that refuses the connection (16, its message).
 * - Every call also traces its steps to the trace log (ROSTER_TRACE_FILE).
 * - The flat-table calls leave the platform's last error (roster/last_error.h)
 *   of the file step that failed, e.g. 2 when roster.dat does not exist; a
 *   refused argument, a key that is not there or a bad header leave it as it
 *   was, so set it to 0 before the call to tell them apart;
 * - GetClientTablePath leaves the console paths' last error (203: no console
 *   root configured, 122: the buffer is too small);
 * - of the database calls only the merge hands out the database's error
 *   value, in *pdwError; the others keep it to their trace and to the last
 *   failure.
 * Records and sub-records are the caller's buffers, sized as record.h lays
 * them out; the library keeps no pointer past the call.
 *
 * Threads and processes. The library has no threads of its own and keeps
 * no state between calls but its two locks; everything happens on the
 * caller's thread before the call returns.
 * - Every function may be called from any number of threads at once, and
 *   from any number of processes on one console root (and, with the
 *   database on a server, from several console servers).
 * - roster.dat: within a process, reads run together and each add, set or
 *   delete runs alone; across processes, the same holds through a lock file
 *   (roster.lck) beside the table. One call is one step: the whole-table
 *   calls that read and then write (ResetVirusLogAllClients,
 *   SetClientGroupIDByName, ChangePolicyAndGroupForClient) let other
 *   writers in between their steps.
 * - The client database: every call is atomic. A merge, and every call
 *   that reads a stored record to write it back, is one transaction, so
 *   that a change made meanwhile by another thread or process is never
 *   undone; merges of one client run one after the other, in any process.
 * - RemoveInactiveClients calls its callback on the caller's thread, once
 *   per removed client, after that client's delete and holding no lock of
 *   the library: the callback may call the library.
 * - A process that forks should do so before its first call, or exec:
 *   a child forked while another thread was inside a call may block.
 * - SetAdmnConRootDir and the environment variables are read by every
 *   call: change them only while no thread is inside the libraries.
 * - The last error and the last failure belong to the calling thread. */
#ifndef ROSTER_ROSTER_H_
#define ROSTER_ROSTER_H_

#include "roster/health.h"
#include "roster/record.h"
#include "roster/summary.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ROSTER_API ROSTER_EXPORT BOOLEAN ROSTER_CALL

/* ---- Flat client table file (roster.dat) -------------------------------- */
/* The full path of roster.dat in the console root. `size` is the size of
 * `path` in bytes (520 holds every path the library itself uses). */
ROSTER_API GetClientTablePath(WCHAR* path, DWORD size);

/* By IP address: the 32-bit value stored in the record's dwIPAddress,
 * compared exactly. A getter copies the first record with that IP (or its
 * agent, OS or AV part) and writes its buffer only on success. */
ROSTER_API GetClientTableRecByIP(DWORD ip, CLIENTTABLEREC* pRec);
ROSTER_API GetClientAgentInfoByIP(DWORD ip, CAINFO* pCAInfo);
ROSTER_API GetClientOSInfoByIP(DWORD ip, OSINFO* pOSInfo);
ROSTER_API GetClientAVInfoByIP(DWORD ip, AVINFO* pAVInfo);
/* Replaces the first record with this IP in place, or appends the record;
 * creates roster.dat when it is missing. `ip` must equal pRec's dwIPAddress. */
ROSTER_API AddClientTableRecByIP(DWORD ip, const CLIENTTABLEREC* pRec);
/* The setters overwrite the record (or part) with this IP and never append;
 * the record and agent setters require `ip` to equal the given dwIPAddress. */
ROSTER_API SetClientTableRecByIP(DWORD ip, const CLIENTTABLEREC* pRec);
ROSTER_API SetClientAgentInfoByIP(DWORD ip, const CAINFO* pCAInfo);
ROSTER_API SetClientOSInfoByIP(DWORD ip, const OSINFO* pOSInfo);
ROSTER_API SetClientAVInfoByIP(DWORD ip, const AVINFO* pAVInfo);
/* Removes every record with this IP by rewriting the file; 1 also when no
 * record had it. */
ROSTER_API DeleteClientTableRecByIP(DWORD ip);

/* By position, and the two operations of the family that use the database. */
/* The number of clients in the client database, not of records in
 * roster.dat. */
ROSTER_API GetClientTableRecordCount(DWORD* pCount);
/* Deletes every client of the client database; roster.dat is not touched. */
ROSTER_API ResetClientTable(void);
/* The record at a position of roster.dat, from 0 up to the header's count. */
ROSTER_API GetClientTableRec(DWORD index, CLIENTTABLEREC* pRec);
ROSTER_API GetClientAgentInfo(DWORD index, CAINFO* pCAInfo);
ROSTER_API GetClientOSInfo(DWORD index, OSINFO* pOSInfo);
ROSTER_API GetClientAVInfo(DWORD index, AVINFO* pAVInfo);

/* By computer name: a terminated UTF-16 name of at most 259 units, compared
 * folding only the letters A-Z. The add replaces the first record with that
 * name or appends, and requires `name` to equal the record's
 * wszComputerName; the record and agent setters do not compare it and may
 * rename the stored record; the delete removes every record with the name. */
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

/* Whole-table operations: they walk positions 0 to the database's client
 * count - 1 of roster.dat and write back by name. ResetVirusLogAllClients
 * moves each new-virus count to the previous count and deletes the client's
 * virus log file; the other two set the group (and policy) of every record
 * with the name. Group and policy IDs are 16-bit values. */
ROSTER_API ResetVirusLogAllClients(void);
ROSTER_API SetClientGroupIDByName(const WCHAR* name, WORD wGroupID);
ROSTER_API ChangePolicyAndGroupForClient(const WCHAR* name, WORD wGroupID, WORD wPolicyID);

/* ---- Client database, by GUID ------------------------------------------- */
/* The GUID is a terminated 8-bit text of at most 39 characters. The add
 * inserts the record, or replaces the whole stored one when the GUID exists;
 * pcszGuid must equal the record's szClientGUID (letters A-Z in any case).
 * A whole record read by GUID carries its group's current policy in
 * wPolicyID and fails when the group is missing; the part getters return
 * the stored parts unchanged. SetClientTableRecByGUID stores the three
 * parts in turn and stops at the first failure; the group and policy
 * setters change only those fields of the agent part. */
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

/* Replication side: the same operations on the database's replication
 * side, whole records only. `pvGuids` is an RPGUIDLIST, `pvResult` an
 * RPCLIENTRECORDS (its records freed with DBFreeClientTableRecords of
 * libclientdb) and `pvParam` an RPCLIENTRECORDSPARAM (clientdb_types.h). */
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
/* Folds a client's report into its stored record: every field that differs
 * between pcRec, the report the client sent before, and pcUpdatedRec, the
 * report it has just sent, is taken from pcUpdatedRec (bit sets bit by
 * bit); every other field keeps what the console stored. A client with no
 * stored record is added from pcUpdatedRec, and only then may pcRec be
 * null. bReplication 1 works on the replication side, any other value on
 * the ordinary client database. *pdwError receives the database's error
 * value of a failed write or statistics refresh and is never cleared: set
 * it to 0 first. MergeAndUpdateClientRecord is the same with bReplication 0. */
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
