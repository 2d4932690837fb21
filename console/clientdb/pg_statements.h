// Every SQL statement of the PostgreSQL backend, prepared once per
// connection. Values are always bound (binary format); no statement text is
// ever built at run time.
#ifndef ROSTER_CONSOLE_CLIENTDB_PG_STATEMENTS_H_
#define ROSTER_CONSOLE_CLIENTDB_PG_STATEMENTS_H_

namespace clientdb {

// Parameter numbers of the statements that write clients ($N), so that one
// binding routine serves them all. A NULL at $16 or $17 keeps the stored
// value.
enum PgClientParam : int {
  kPgGuid = 1,
  kPgCaInfo = 2,
  kPgOsInfo = 3,
  kPgAvInfo = 4,
  kPgComputer = 5,
  kPgDomain = 6,
  kPgClientType = 7,
  kPgStatus = 8,
  kPgConnected = 9,
  kPgGroupID = 10,
  kPgOfflineTask = 11,
  kPgLastConnection = 12,
  kPgOsVersion = 13,
  kPgAvFlags = 14,
  kPgAvFlagsA = 15,
  kPgAttention = 16,
  kPgAgentValue = 17,
  kPgNameOrder = 18,  // natural_key.h
  kPgLastUpdate = 19,
  kPgNewViruses = 20,
  kPgPrevViruses = 21,
  kPgClientParamCount = 21,
};

enum PgStmtId : int {
  kPgBegin,
  kPgBeginSnapshot,
  kPgCommit,
  kPgRollback,
  kPgSavepoint,
  kPgRelease,
  kPgRollbackTo,
  kPgLockKey,
  kPgCountClients,
  kPgInsertClient,
  kPgUpdateClient,
  kPgGetAgent,
  kPgGetOS,
  kPgGetAV,
  kPgGetRecord,
  kPgGetAgentLocked,
  kPgGetOSLocked,
  kPgGetAVLocked,
  kPgGetRecordLocked,
  kPgSetAgent,
  kPgSetOS,
  kPgSetAV,
  kPgDeleteClient,
  kPgDeleteAllClients,
  kPgClientRange,
  kPgClientsAfter,
  kPgClientRangeAfter,
  kPgClientChanges,
  kPgClientsByConnection,
  kPgClientsByType,
  kPgClientsByGroup,
  kPgClientsWithFlags,
  kPgClientsWithoutFlags,
  kPgDashboard,
  kPgClientInDomain,
  kPgGroupExists,
  kPgGetGroup,
  kPgInsertGroup,
  kPgUpdateGroup,
  kPgDeleteGroup,
  kPgRefreshStats,
  kPgGetStats,
  kPgInsertAction,
  kPgUpdateActionStatus,
  kPgGetAction,
  kPgDeleteDevices,
  kPgInsertDevice,
  kPgGetDevices,
  kPgRpCount,
  kPgRpInsert,
  kPgRpUpdate,
  kPgRpGet,
  kPgRpGetLocked,
  kPgRpDelete,
  kPgRpRange,
  kPgRpRemoveDuplicates,
  kPgClientExists,
  kPgRpClientExists,
  kPgListGroups,
  kPgHistoryTable,
  kPgHistoryIndex,
  kPgHistoryExists,
  kPgHistoryInsert,
  kPgHistoryDrop,
  kPgHistorySince,
  kPgStmtCount
};

struct PgStatement {
  const char* sql;
  // One letter per parameter $1..$N: 'b' bytea, 'i' int8.
  const char* params;
};

extern const PgStatement kPgStatements[kPgStmtCount];

// Statements of this list and of the fixed lists kept beside their calls.
inline constexpr int kPgMaxStatements = kPgStmtCount + 64;

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_PG_STATEMENTS_H_
