// The SQLite backend: clients of the ordinary side.
#include "console/clientdb/sqlite_backend.h"

#include <sqlite3.h>

#include <cstring>

#include "console/clientdb/derived.h"
#include "console/clientdb/natural_key.h"
#include "console/clientdb/sqlite_bind.h"
#include "console/clientdb/sqlite_error.h"
#include "console/clientdb/text_key.h"

namespace clientdb {

namespace {

// These are extended result codes: other constraint failures, such as a NOT NULL one, match
// neither and keep their own error.
bool IsKeyConflict(int rc) {
  return rc == SQLITE_CONSTRAINT_PRIMARYKEY || rc == SQLITE_CONSTRAINT_UNIQUE;
}

constexpr int64_t kSecondsPerHour = 3600;

}  // namespace

// *out is written only on success; the backend then owns the connection.
DWORD OpenSqliteBackend(const std::string& path, std::unique_ptr<Backend>* out) {
  std::unique_ptr<Connection> connection;
  if (DWORD error = Connection::Open(path, &connection)) return error;
  *out = std::make_unique<SqliteBackend>(std::move(connection));
  return 0;
}

// sqlite3_changes counts only the rows the statement itself touched, not those its triggers
// changed, so the os_stats triggers cannot hide a miss. A matched row counts even if its values
// stay the same. It must be read before another statement writes on this connection.
DWORD SqliteBackend::RunChanging(Statement& statement) {
  if (DWORD error = statement.Run()) return error;
  return sqlite3_changes(connection_->handle()) == 0 ? kDbErrorNoRecord : 0;
}

DWORD SqliteBackend::Count(StmtId id, DWORD* count) {
  Statement s(*connection_, id);
  if (s.error() != 0) return s.error();
  DWORD error = 0;
  // A count yields a row even for an empty table, so the end of the rows without an error is an
  // internal failure.
  if (!s.Step(&error)) return error != 0 ? error : kDbErrorInternal;
  *count = static_cast<DWORD>(sqlite3_column_int64(s.get(), 0));
  return 0;
}

DWORD SqliteBackend::CountClients(DWORD* count) { return Count(kStmtCountClients, count); }

DWORD SqliteBackend::InsertOne(std::string_view guid, const CLIENTTABLEREC& rec) {
  Statement s(*connection_, kStmtInsertClient);
  DWORD error = s.error();
  if (error == 0) error = BindText(s.get(), kParamGuid, guid);
  if (error == 0) error = BindRecord(s.get(), rec);
  // A new client starts with both values at 0. Their columns are NOT NULL, and a parameter left
  // unbound would be NULL.
  if (error == 0) error = BindInt(s.get(), kParamAttention, 0);
  if (error == 0) error = BindInt(s.get(), kParamAgentValue, 0);
  if (error != 0) return error;
  // The key's own index answers an existing GUID: no lookup beforehand.
  int rc = SQLITE_OK;
  // The raw SQLite code is fetched beside the mapped error, because only it tells a duplicate key
  // from other failures.
  error = s.Run(&rc);
  if (error != 0) return IsKeyConflict(rc) ? kDbErrorRecordExists : error;
  // A duplicate has already returned above, so a clean run that inserted nothing is reported as a
  // missing group.
  return sqlite3_changes(connection_->handle()) == 0 ? kDbErrorNoGroup : 0;
}

// A write that changes no row can mean an unknown client or an unknown group. The probe runs only
// in that case, so a successful write pays for no second query: if the client is found, the group
// was at fault, otherwise the client is missing.
DWORD SqliteBackend::RunGroupChecked(Statement& statement, StmtId clientProbe,
                                     std::string_view guid) {
  DWORD error = RunChanging(statement);
  if (error != kDbErrorNoRecord) return error;
  Statement probe(*connection_, clientProbe);
  error = probe.error();
  if (error == 0) error = BindText(probe.get(), kParamGuid, guid);
  if (error != 0) return error;
  if (probe.Step(&error)) return kDbErrorNoGroup;
  return error != 0 ? error : kDbErrorNoRecord;
}

// Several records go in under one transaction, and the first failure returns without reaching
// Commit. A single record needs none, as SQLite runs a lone statement atomically. A count of 0
// commits an empty transaction.
DWORD SqliteBackend::InsertClients(const CLIENTTABLEREC* recs, size_t count) {
  auto key = [](const CLIENTTABLEREC& rec) {
    // The view points into the caller's record, with its length taken from RecordGuidLength.
    return std::string_view(rec.caInfo.szClientGUID, RecordGuidLength(rec.caInfo));
  };
  if (count == 1) return InsertOne(key(recs[0]), recs[0]);
  Transaction transaction(*connection_);
  if (transaction.error() != 0) return transaction.error();
  for (size_t i = 0; i < count; ++i) {
    if (DWORD error = InsertOne(key(recs[i]), recs[i])) return error;
  }
  return transaction.Commit();
}

DWORD SqliteBackend::UpdateOne(std::string_view guid, const CLIENTTABLEREC& rec,
                               const bool* attention) {
  Statement s(*connection_, kStmtUpdateClient);
  DWORD error = s.error();
  if (error == 0) error = BindText(s.get(), kParamGuid, guid);
  if (error == 0) error = BindRecord(s.get(), rec);
  // Unbound, the statement keeps the stored flag.
  if (error == 0 && attention != nullptr) {
    error = BindInt(s.get(), kParamAttention, *attention ? 1 : 0);
  }
  if (error != 0) return error;
  return RunGroupChecked(s, kStmtClientExists, guid);
}

DWORD SqliteBackend::UpdateClient(std::string_view guid, const CLIENTTABLEREC& rec,
                                  bool attention) {
  return UpdateOne(guid, rec, &attention);
}

DWORD SqliteBackend::GetSubRecord(std::string_view guid, SubRecord part, void* out) {
  // Both tables are indexed by the value of SubRecord, so their order must follow the enum's; out
  // must have room for the structure that part selects.
  static constexpr StmtId kQuery[] = {kStmtGetAgent, kStmtGetOS, kStmtGetAV};
  static constexpr size_t kSize[] = {sizeof(CAINFO), sizeof(OSINFO), sizeof(AVINFO)};
  const int index = static_cast<int>(part);
  Statement s(*connection_, kQuery[index]);
  DWORD error = s.error();
  if (error == 0) error = BindText(s.get(), kParamGuid, guid);
  if (error != 0) return error;
  if (!s.Step(&error)) return error != 0 ? error : kDbErrorNoRecord;
  return ReadBlob(s.get(), 0, out, kSize[index]);
}

DWORD SqliteBackend::SetSubRecord(std::string_view guid, SubRecord part, const void* in,
                                  DWORD agentValue) {
  return WritePart(guid, part, in, &agentValue);
}

// The part decides which structure in is cast to, without a check, so the two must agree. A null
// agentValue leaves its parameter unbound; the OS and AV parts ignore it.
DWORD SqliteBackend::WritePart(std::string_view guid, SubRecord part, const void* in,
                               const DWORD* agentValue) {
  static constexpr StmtId kWrite[] = {kStmtSetAgent, kStmtSetOS, kStmtSetAV};
  Statement s(*connection_, kWrite[static_cast<int>(part)]);
  DWORD error = s.error();
  if (error == 0) error = BindText(s.get(), kParamGuid, guid);
  if (error != 0) return error;
  switch (part) {
    case SubRecord::kAgent:
      error = BindAgent(s.get(), *static_cast<const CAINFO*>(in));
      if (error == 0 && agentValue != nullptr) {
        error = BindInt(s.get(), kParamAgentValue, *agentValue);
      }
      break;
    case SubRecord::kOS:
      error = BindOS(s.get(), *static_cast<const OSINFO*>(in));
      break;
    case SubRecord::kAV:
      error = BindAV(s.get(), *static_cast<const AVINFO*>(in));
      break;
  }
  if (error != 0) return error;
  // Only the agent part carries the group.
  if (part == SubRecord::kAgent) return RunGroupChecked(s, kStmtClientExists, guid);
  return RunChanging(s);
}

DWORD SqliteBackend::DeleteClient(std::string_view guid) {
  Statement s(*connection_, kStmtDeleteClient);
  DWORD error = s.error();
  if (error == 0) error = BindText(s.get(), kParamGuid, guid);
  if (error != 0) return error;
  return RunChanging(s);
}

// Uses Run and not RunChanging, so emptying a table that has no clients succeeds.
DWORD SqliteBackend::DeleteAllClients() {
  Statement s(*connection_, kStmtDeleteAllClients);
  if (s.error() != 0) return s.error();
  return s.Run();
}

DWORD SqliteBackend::CollectRecords(Statement& statement, int firstColumn, ListBuffer* records) {
  DWORD error = 0;
  // Step returns false both at the end and on failure; error tells them apart. No matching rows
  // therefore gives 0 and adds nothing to the list.
  while (statement.Step(&error)) {
    // Every byte comes from the row's three parts; a failed read discards
    // the whole list.
    void* element = records->AppendToOverwrite();
    if (element == nullptr) return kDbErrorNoMemory;
    error = ReadRecord(statement.get(), firstColumn, static_cast<CLIENTTABLEREC*>(element));
    if (error != 0) return error;
  }
  return error;
}

StmtId SqliteBackend::SelectorQuery(const Selector& selector, int64_t* value) {
  *value = selector.value;
  switch (selector.kind) {
    // Only 1 selects connected clients; another value, such as 2, becomes 0 and selects the
    // disconnected ones.
    case kSelectConnectionState:
      *value = selector.value == 1 ? 1 : 0;
      return kStmtClientsByConnection;
    case kSelectClientType:
      return kStmtClientsByType;
    case kSelectGroup:
      return kStmtClientsByGroup;
    default:
      return selector.flag ? kStmtClientsWithFlags : kStmtClientsWithoutFlags;
  }
}

DWORD SqliteBackend::GetClientsFor(const Selector& selector, ListBuffer* records) {
  int64_t value = 0;
  // SelectorQuery fills value while the statement is being constructed, so the bind has to come
  // after this line.
  Statement s(*connection_, SelectorQuery(selector, &value));
  DWORD error = s.error();
  if (error == 0) error = BindInt(s.get(), 1, value);
  if (error != 0) return error;
  return CollectRecords(s, 0, records);
}

DWORD SqliteBackend::CountForDashboard(DWORD thresholdHours, DWORD counts[kDashboardCountCount]) {
  Statement s(*connection_, kStmtDashboard);
  DWORD error = s.error();
  // Inactive: more whole hours than the threshold since the last connection.
  if (error == 0) error = BindInt(s.get(), 1, WallClockNow());
  if (error == 0) {
    // A threshold of 24 gives 25 * 3600 = 90000 seconds: a client last seen 24 hours and 59
    // minutes ago has only 24 whole hours. Widening before the addition keeps the largest DWORD
    // from wrapping to 0.
    error = BindInt(s.get(), 2, (static_cast<int64_t>(thresholdHours) + 1) * kSecondsPerHour);
  }
  if (error != 0) return error;
  if (!s.Step(&error)) return error != 0 ? error : kDbErrorInternal;
  auto column = [&](int i) { return static_cast<DWORD>(sqlite3_column_int64(s.get(), i)); };
  const DWORD total = column(0);
  const DWORD connected = column(1);
  counts[kDashboardTotal] = total;
  counts[kDashboardConnected] = connected;
  // Both figures come from the same row, so connected and disconnected add up to the total.
  counts[kDashboardDisconnected] = total - connected;
  // No column is read for these two; they are set so that the caller's array keeps no old values.
  counts[kDashboardUpToDate] = 0;
  counts[kDashboardOutdated] = 0;
  counts[kDashboardInactive] = column(2);
  counts[kDashboardAttention] = column(3);
  return 0;
}

DWORD SqliteBackend::ClientExistsInDomain(std::u16string_view computer,
                                          std::u16string_view domain) {
  Statement s(*connection_, kStmtClientInDomain);
  DWORD error = s.error();
  if (error == 0) error = BindWide(s.get(), 1, computer);
  if (error == 0) error = BindWide(s.get(), 2, domain);
  // The key is made from the name's text form, as the upgrade makes it from the stored
  // computer_name, so that equal names give equal bytes. The named string keeps those bytes alive
  // until the statement has stepped.
  const std::string nameOrder = NaturalKeyOfText(TextKey(computer));
  if (error == 0) error = BindBytes(s.get(), 3, nameOrder.data(), nameOrder.size());
  if (error != 0) return error;
  // Existence is told by the return value alone: 0 for a match, kDbErrorNoRecord for none.
  if (!s.Step(&error)) return error != 0 ? error : kDbErrorNoRecord;
  return 0;
}

}  // namespace clientdb
