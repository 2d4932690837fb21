// Every SQL statement of the SQLite backend, prepared once per connection.
// Values are always bound; no statement text is ever built at run time.
#ifndef ROSTER_CONSOLE_CLIENTDB_STATEMENTS_H_
#define ROSTER_CONSOLE_CLIENTDB_STATEMENTS_H_

namespace clientdb {

// Parameter numbers shared by the statements that write clients, so that
// one binding routine serves them all.
enum ClientParam : int {
  kParamGuid = 1,
  kParamCaInfo = 2,
  kParamOsInfo = 3,
  kParamAvInfo = 4,
  kParamComputerName = 5,
  kParamDomainName = 6,
  kParamClientType = 7,
  kParamStatus = 8,
  kParamConnected = 9,
  kParamGroupID = 10,
  kParamOfflineTask = 11,
  kParamLastConnection = 12,
  kParamOsVersion = 13,
  kParamAvFlags = 14,
  kParamAvFlagsA = 15,
  kParamAttention = 16,
  kParamAgentValue = 17,
  kParamNameOrder = 18,  // natural_key.h
  kParamLastUpdate = 19,
  kParamNewViruses = 20,
  kParamPrevViruses = 21,
};

enum StmtId : int {
  kStmtBegin,
  kStmtBeginRead,
  kStmtCommit,
  kStmtRollback,
  kStmtSavepoint,
  kStmtRelease,
  kStmtRollbackTo,
  kStmtCountClients,
  kStmtInsertClient,
  kStmtUpdateClient,
  kStmtGetAgent,
  kStmtGetOS,
  kStmtGetAV,
  kStmtGetRecord,
  kStmtSetAgent,
  kStmtSetOS,
  kStmtSetAV,
  kStmtDeleteClient,
  kStmtDeleteAllClients,
  kStmtClientRange,
  kStmtClientRangeAfter,
  kStmtDataVersion,
  kStmtClientsByConnection,
  kStmtClientsByType,
  kStmtClientsByGroup,
  kStmtClientsWithFlags,
  kStmtClientsWithoutFlags,
  kStmtDashboard,
  kStmtClientInDomain,
  kStmtGetGroup,
  kStmtInsertGroup,
  kStmtUpdateGroup,
  kStmtDeleteGroup,
  kStmtRefreshStats,
  kStmtGetStats,
  kStmtInsertAction,
  kStmtUpdateActionStatus,
  kStmtGetAction,
  kStmtDeleteDevices,
  kStmtInsertDevice,
  kStmtGetDevices,
  kStmtRpCount,
  kStmtRpInsert,
  kStmtRpUpdate,
  kStmtRpGet,
  kStmtRpDelete,
  kStmtRpRange,
  kStmtRpRemoveDuplicates,
  kStmtClientExists,
  kStmtRpClientExists,
  kStmtListGroups,
  kStmtCount
};

// The SQL of each statement, indexed by StmtId.
extern const char* const kStatementSql[kStmtCount];

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_STATEMENTS_H_
