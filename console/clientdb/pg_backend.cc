// The PostgreSQL backend: clients of the ordinary side.
#include "console/clientdb/pg_backend.h"

#include <cstring>

#include "console/clientdb/derived.h"
#include "console/clientdb/natural_key.h"
#include "console/clientdb/pg_bind.h"
#include "console/clientdb/pg_text.h"

namespace clientdb {

namespace {

constexpr int64_t kSecondsPerHour = 3600;

}  // namespace

// `out` is assigned only once the connection is open, so on an error the caller's pointer stays as
// it was.
DWORD OpenPgBackend(const std::string& conninfo, std::unique_ptr<Backend>* out) {
  std::unique_ptr<PgConnection> connection;
  if (DWORD error = PgConnection::Open(conninfo, &connection)) return error;
  *out = std::make_unique<PgBackend>(std::move(connection));
  return 0;
}

DWORD PgBackend::RunChanging(PgStmtId id, const PgParams& params) {
  PgResult result;
  if (DWORD error = connection_->Exec(id, params, &result)) return error;
  return result.changed() == 0 ? kDbErrorNoRecord : 0;
}

DWORD PgBackend::Probe(PgStmtId probe, const PgParams& params, bool* found) {
  PgResult result;
  if (DWORD error = connection_->Exec(probe, params, &result)) return error;
  *found = result.rows() > 0;
  return 0;
}

DWORD PgBackend::RunGroupChecked(PgStmtId id, const PgParams& params, PgStmtId clientProbe,
                                 const std::string& key) {
  // The probe runs only after a write that changed nothing, so a successful write costs one
  // statement. Errors other than kDbErrorNoRecord pass through unchanged.
  DWORD error = RunChanging(id, params);
  if (error != kDbErrorNoRecord) return error;
  PgParams probe;
  probe.Bytes(1, key);
  bool found = false;
  if (DWORD failed = Probe(clientProbe, probe, &found)) return failed;
  return found ? kDbErrorNoGroup : kDbErrorNoRecord;
}

DWORD PgBackend::Count(PgStmtId id, DWORD* count) {
  PgResult result;
  if (DWORD error = connection_->Exec(id, &result)) return error;
  // The count must come back as exactly one row; any other shape is an internal error and `count`
  // stays unwritten.
  if (result.rows() != 1) return kDbErrorInternal;
  *count = static_cast<DWORD>(result.Int(0, 0));
  return 0;
}

DWORD PgBackend::CountClients(DWORD* count) { return Count(kPgCountClients, count); }

// The insert skips an existing key instead of failing, which would abort a
// caller's transaction; a row not added is then told apart: a missing
// group first, as the SQLite store answers.
// No client lock: two inserts of one key already wait for each other at
// the key's index, and a merge that adds a client took it when it read.
DWORD PgBackend::InsertOne(const std::string& key, const CLIENTTABLEREC& rec) {
  PgClientValues values(key);
  values.Record(rec);
  PgResult result;
  if (DWORD error = connection_->Exec(kPgInsertClient, values.params(), &result)) return error;
  if (result.changed() != 0) return 0;
  // With no row added, either the group is missing or the key is taken. Probing the group alone
  // settles it: if the group exists, the key was the reason.
  PgParams group;
  group.Int(1, rec.caInfo.wGroupID);
  bool found = false;
  if (DWORD error = Probe(kPgGroupExists, group, &found)) return error;
  return found ? kDbErrorRecordExists : kDbErrorNoGroup;
}

// A single record goes straight to InsertOne, since one statement is atomic by itself. Several
// records share one transaction, and Commit is reached only when every insert returned 0. The
// first failing record ends the loop and its error is what the caller gets, so a batch with one
// existing key reports kDbErrorRecordExists.
DWORD PgBackend::InsertClients(const CLIENTTABLEREC* recs, size_t count) {
  auto key = [](const CLIENTTABLEREC& rec) {
    // A GUID field without a terminator has length 0 here, so its key is built from an empty text
    // rather than from bytes past the field.
    return PgGuidKey(std::string_view(rec.caInfo.szClientGUID, RecordGuidLength(rec.caInfo)));
  };
  if (count == 1) return InsertOne(key(recs[0]), recs[0]);
  PgTransaction transaction(*connection_);
  if (transaction.error() != 0) return transaction.error();
  for (size_t i = 0; i < count; ++i) {
    if (DWORD error = InsertOne(key(recs[i]), recs[i])) return error;
  }
  return transaction.Commit();
}

DWORD PgBackend::UpdateOne(const std::string& key, const CLIENTTABLEREC& rec,
                           const bool* attention) {
  // The client's lock comes before the row is touched, the same order as in GetSubRecord,
  // WritePart and DeleteClient. Taking the row first in one of them could let two writers wait for
  // each other.
  if (DWORD error = connection_->LockClient(key)) return error;
  PgClientValues values(key);
  values.Record(rec);
  // Unset, the statement keeps the stored flag.
  if (attention != nullptr) values.params().Int(kPgAttention, *attention ? 1 : 0);
  return RunGroupChecked(kPgUpdateClient, values.params(), kPgClientExists, key);
}

DWORD PgBackend::UpdateClient(std::string_view guid, const CLIENTTABLEREC& rec, bool attention) {
  return UpdateOne(PgGuidKey(guid), rec, &attention);
}

// Inside a transaction (a caller's bracket) a read starts a
// read-modify-write: the client's lock first, then the row locked.
DWORD PgBackend::GetSubRecord(std::string_view guid, SubRecord part, void* out) {
  // The three tables are indexed by the numeric value of SubRecord, so their entries must stay in
  // the enum's order and agree with each other. A new part needs an entry in each.
  static constexpr PgStmtId kQuery[] = {kPgGetAgent, kPgGetOS, kPgGetAV};
  static constexpr PgStmtId kLocked[] = {kPgGetAgentLocked, kPgGetOSLocked, kPgGetAVLocked};
  static constexpr size_t kSize[] = {sizeof(CAINFO), sizeof(OSINFO), sizeof(AVINFO)};
  const int index = static_cast<int>(part);
  const std::string key = PgGuidKey(guid);
  const bool locked = connection_->ReadsLock();
  if (DWORD error = connection_->LockClient(key)) return error;
  PgParams params;
  params.Bytes(1, key);
  PgResult result;
  if (DWORD error = connection_->Exec(locked ? kLocked[index] : kQuery[index], params, &result)) {
    return error;
  }
  if (result.rows() == 0) return kDbErrorNoRecord;
  // The size of the structure goes along with the buffer, because `out` is untyped and its length
  // is known only from `part`.
  return result.Blob(0, 0, out, kSize[index]);
}

DWORD PgBackend::SetSubRecord(std::string_view guid, SubRecord part, const void* in,
                              DWORD agentValue) {
  // Passing the address marks the agent value as given. It is bound only for the agent part; for
  // the OS and AV parts WritePart ignores it.
  return WritePart(PgGuidKey(guid), part, in, &agentValue);
}

DWORD PgBackend::WritePart(const std::string& key, SubRecord part, const void* in,
                           const DWORD* agentValue) {
  if (DWORD error = connection_->LockClient(key)) return error;
  // `values` keeps a reference to `key` and parameters that refer to the bytes at `in`, so both
  // must stay alive and unchanged until the statement has run.
  PgClientValues values(key);
  switch (part) {
    case SubRecord::kAgent:
      values.Agent(*static_cast<const CAINFO*>(in));
      if (agentValue != nullptr) values.params().Int(kPgAgentValue, *agentValue);
      // Only the agent part carries the group.
      return RunGroupChecked(kPgSetAgent, values.params(), kPgClientExists, key);
    case SubRecord::kOS:
      values.OS(*static_cast<const OSINFO*>(in));
      // OS and AV writes involve no group, so a write that changes no row can only be reported as
      // kDbErrorNoRecord and needs no second query.
      return RunChanging(kPgSetOS, values.params());
    case SubRecord::kAV:
      values.AV(*static_cast<const AVINFO*>(in));
      return RunChanging(kPgSetAV, values.params());
  }
  // Reached only when `part` holds a value outside the three enumerators; nothing has been written
  // then.
  return kDbErrorInvalidArgument;
}

DWORD PgBackend::DeleteClient(std::string_view guid) {
  const std::string key = PgGuidKey(guid);
  if (DWORD error = connection_->LockClient(key)) return error;
  PgParams params;
  params.Bytes(1, key);
  // Deleting a client that does not exist gives kDbErrorNoRecord, through the changed-row count.
  return RunChanging(kPgDeleteClient, params);
}

// Unlike DeleteClient, this does not look at the number of changed rows: emptying a table that is
// already empty succeeds.
DWORD PgBackend::DeleteAllClients() {
  PgResult result;
  return connection_->Exec(kPgDeleteAllClients, &result);
}

DWORD PgBackend::CollectRecords(PgStmtId id, const PgParams& params, ListBuffer* records) {
  PgResult result;
  if (DWORD error = connection_->Exec(id, params, &result)) return error;
  return AppendRecords(result, records);
}

DWORD PgBackend::AppendRecords(const PgResult& result, ListBuffer* records) {
  for (int row = 0; row < result.rows(); ++row) {
    // Every byte comes from the row's three parts; a failed read discards
    // the whole list.
    BYTE* element = static_cast<BYTE*>(records->AppendToOverwrite());
    if (element == nullptr) return kDbErrorNoMemory;
    DWORD error = result.Blob(row, 0, element + offsetof(CLIENTTABLEREC, caInfo), sizeof(CAINFO));
    if (error == 0) {
      error = result.Blob(row, 1, element + offsetof(CLIENTTABLEREC, osInfo), sizeof(OSINFO));
    }
    if (error == 0) {
      error = result.Blob(row, 2, element + offsetof(CLIENTTABLEREC, avInfo), sizeof(AVINFO));
    }
    if (error != 0) return error;
  }
  return 0;
}

// Positions and the cursor (position_cursor.h). The store's change count
// is the sum of clients_changes, which every transaction that inserts or
// deletes clients raises once, in its own transaction (pg_schema.cc): the
// same sum in a later snapshot means that no such transaction committed in
// between, and a rolled-back one takes its raise back with it. A read that
// follows on from the cursor runs first and is kept only when its snapshot
// has the cursor's count; else the positions are counted from the first.
// Inside a transaction (a bracket) positions are always counted: what the
// count says there includes changes that may yet roll back.
DWORD PgBackend::GetClientRange(DWORD first, DWORD last, ListBuffer* records) {
  const int64_t count = static_cast<int64_t>(last) - first + 1;
  if (connection_->InTransaction()) {
    PgParams params;
    params.Int(1, first);
    params.Int(2, count);
    return CollectRecords(kPgClientRange, params, records);
  }
  auto read = [&](int64_t skip, int64_t after, PgResult* result) {
    PgParams params;
    params.Int(1, skip);
    params.Int(2, count);
    params.Int(3, after);
    return connection_->Exec(kPgClientRangeAfter, params, result);
  };
  PgResult result;
  int64_t after = 0;
  uint64_t skip = 0;
  bool followed = false;
  if (cursor_.Usable(first, &after, &skip)) {
    if (DWORD error = read(static_cast<int64_t>(skip), after, &result)) return error;
    if (result.rows() > 0) {
      followed = result.Int(0, 4) == cursor_.marks().external;
    } else {
      // No row to carry the count: a later one that is still the same says
      // that nothing changed in between either (the sum only grows).
      PgResult changes;
      if (DWORD error = connection_->Exec(kPgClientChanges, &changes)) return error;
      followed = changes.rows() == 1 && changes.Int(0, 0) == cursor_.marks().external;
    }
  }
  if (!followed) {
    result = PgResult();
    if (DWORD error = read(first, 0, &result)) return error;
  }
  if (DWORD error = AppendRecords(result, records)) {
    cursor_.Forget();
    return error;
  }
  if (result.rows() > 0) {
    ChangeMarks marks;
    marks.external = result.Int(0, 4);
    cursor_.Advance(first, static_cast<uint64_t>(result.rows()), result.Int(result.rows() - 1, 3),
                    marks);
  }
  return 0;
}

DWORD PgBackend::GetClientsAfter(int64_t* key, DWORD maxCount, ListBuffer* records) {
  PgParams params;
  params.Int(1, *key);
  params.Int(2, maxCount);
  PgResult result;
  if (DWORD error = connection_->Exec(kPgClientsAfter, params, &result)) return error;
  if (DWORD error = AppendRecords(result, records)) return error;
  if (result.rows() > 0) *key = result.Int(result.rows() - 1, 3);
  return 0;
}

DWORD PgBackend::GetClientsFor(const Selector& selector, ListBuffer* records) {
  PgParams params;
  params.Int(1, selector.value);
  PgStmtId id = kPgClientsByGroup;
  switch (selector.kind) {
    case kSelectConnectionState:
      // Replaces the raw value bound above, because the stored connected column holds just 0 or 1.
      // A selector value of 2 therefore asks for the clients that are not connected.
      params.Int(1, selector.value == 1 ? 1 : 0);
      id = kPgClientsByConnection;
      break;
    case kSelectClientType:
      id = kPgClientsByType;
      break;
    case kSelectGroup:
      id = kPgClientsByGroup;
      break;
    // Every other kind is treated as a flag selector: `value` stays bound as given and `flag`
    // picks between clients with and without those flags.
    default:
      id = selector.flag ? kPgClientsWithFlags : kPgClientsWithoutFlags;
      break;
  }
  return CollectRecords(id, params, records);
}

DWORD PgBackend::CountForDashboard(DWORD thresholdHours, DWORD counts[kDashboardCountCount]) {
  PgParams params;
  // Inactive: more whole hours than the threshold since the last connection.
  params.Int(1, WallClockNow());
  // A threshold of 24 gives 25 * 3600 = 90000 seconds: at 24 h 59 min only 24 whole hours have
  // passed, which is not yet more than 24. The addition is done in 64 bits so that the largest
  // DWORD does not wrap to 0.
  params.Int(2, (static_cast<int64_t>(thresholdHours) + 1) * kSecondsPerHour);
  PgResult result;
  if (DWORD error = connection_->Exec(kPgDashboard, params, &result)) return error;
  if (result.rows() != 1) return kDbErrorInternal;
  auto column = [&](int i) { return static_cast<DWORD>(result.Int(0, i)); };
  // All figures are read from one result row, so total and connected belong to the same moment and
  // the difference below is consistent with both.
  const DWORD total = column(0);
  const DWORD connected = column(1);
  counts[kDashboardTotal] = total;
  counts[kDashboardConnected] = connected;
  counts[kDashboardDisconnected] = total - connected;
  counts[kDashboardUpToDate] = 0;
  counts[kDashboardOutdated] = 0;
  counts[kDashboardInactive] = column(2);
  counts[kDashboardAttention] = column(3);
  return 0;
}

DWORD PgBackend::ClientExistsInDomain(std::u16string_view computer, std::u16string_view domain) {
  const std::string computerKey = PgTextKey(computer, true);
  const std::string domainKey = PgTextKey(domain, true);
  PgParams params;
  params.Bytes(1, computerKey);
  params.Bytes(2, domainKey);
  const std::string nameOrder = NaturalKey(computerKey);
  params.Bytes(3, nameOrder);
  bool found = false;
  if (DWORD error = Probe(kPgClientInDomain, params, &found)) return error;
  return found ? 0 : kDbErrorNoRecord;
}

}  // namespace clientdb
