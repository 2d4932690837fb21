// The PostgreSQL backend: the replication side (whole records in one
// bytea), single fields of a record, and the caller's bracket.
#include <cstring>

#include "console/clientdb/pg_backend.h"
#include "console/clientdb/pg_text.h"

namespace clientdb {

DWORD PgBackend::RpCountClients(DWORD* count) { return Count(kPgRpCount, count); }

DWORD PgBackend::RpAddClient(std::string_view guid, const CLIENTTABLEREC& rec) {
  const std::string key = PgGuidKey(guid);
  if (DWORD error = connection_->LockClient(key)) return error;
  PgParams params;
  params.Bytes(1, key);
  params.Bytes(2, &rec, sizeof(rec));
  params.Int(3, rec.caInfo.wGroupID);
  PgResult result;
  if (DWORD error = connection_->Exec(kPgRpInsert, params, &result)) return error;
  if (result.changed() != 0) return 0;
  PgParams group;
  group.Int(1, rec.caInfo.wGroupID);
  bool found = false;
  if (DWORD error = Probe(kPgGroupExists, group, &found)) return error;
  return found ? kDbErrorRecordExists : kDbErrorNoGroup;
}

DWORD PgBackend::RpWrite(const std::string& key, const CLIENTTABLEREC& rec) {
  if (DWORD error = connection_->LockClient(key)) return error;
  PgParams params;
  params.Bytes(1, key);
  params.Bytes(2, &rec, sizeof(rec));
  params.Int(3, rec.caInfo.wGroupID);
  return RunGroupChecked(kPgRpUpdate, params, kPgRpClientExists, key);
}

DWORD PgBackend::RpUpdateClient(std::string_view guid, const CLIENTTABLEREC& rec) {
  return RpWrite(PgGuidKey(guid), rec);
}

DWORD PgBackend::RpRead(const std::string& key, CLIENTTABLEREC* out) {
  const bool locked = connection_->ReadsLock();
  if (DWORD error = connection_->LockClient(key)) return error;
  PgParams params;
  params.Bytes(1, key);
  PgResult result;
  if (DWORD error = connection_->Exec(locked ? kPgRpGetLocked : kPgRpGet, params, &result)) {
    return error;
  }
  if (result.rows() == 0) return kDbErrorNoRecord;
  return result.Blob(0, 0, out, sizeof(*out));
}

DWORD PgBackend::RpGetClient(std::string_view guid, CLIENTTABLEREC* out) {
  return RpRead(PgGuidKey(guid), out);
}

DWORD PgBackend::RpDelete(const std::string& key) {
  if (DWORD error = connection_->LockClient(key)) return error;
  PgParams params;
  params.Bytes(1, key);
  return RunChanging(kPgRpDelete, params);
}

DWORD PgBackend::RpDeleteClient(std::string_view guid) { return RpDelete(PgGuidKey(guid)); }

DWORD PgBackend::RpGetClients(DWORD first, DWORD maxCount, ListBuffer* records) {
  PgParams params;
  params.Int(1, first);
  // A NULL LIMIT has none.
  if (maxCount != 0) params.Int(2, maxCount);
  PgResult result;
  if (DWORD error = connection_->Exec(kPgRpRange, params, &result)) return error;
  for (int row = 0; row < result.rows(); ++row) {
    void* element = records->Append();
    if (element == nullptr) return kDbErrorNoMemory;
    if (DWORD error = result.Blob(row, 0, element, sizeof(CLIENTTABLEREC))) return error;
  }
  return 0;
}

// All or nothing: a GUID missing on the replication side moves none.
DWORD PgBackend::RpMoveToOrdinary(const std::vector<std::string_view>& guids) {
  PgTransaction transaction(*connection_);
  if (transaction.error() != 0) return transaction.error();
  for (std::string_view guid : guids) {
    const std::string key = PgGuidKey(guid);
    CLIENTTABLEREC rec;
    if (DWORD error = RpRead(key, &rec)) return error;
    DWORD error = InsertOne(key, rec);
    if (error == kDbErrorRecordExists) error = UpdateOne(key, rec, nullptr);
    if (error == 0) error = RpDelete(key);
    if (error != 0) return error;
  }
  return transaction.Commit();
}

DWORD PgBackend::RpRemoveDuplicates() {
  PgResult result;
  return connection_->Exec(kPgRpRemoveDuplicates, &result);
}

DWORD PgBackend::ReadWhole(Side side, const std::string& key, CLIENTTABLEREC* out) {
  if (side == Side::kReplication) return RpRead(key, out);
  const bool locked = connection_->ReadsLock();
  if (DWORD error = connection_->LockClient(key)) return error;
  PgParams params;
  params.Bytes(1, key);
  PgResult result;
  if (DWORD error =
          connection_->Exec(locked ? kPgGetRecordLocked : kPgGetRecord, params, &result)) {
    return error;
  }
  if (result.rows() == 0) return kDbErrorNoRecord;
  BYTE* bytes = reinterpret_cast<BYTE*>(out);
  DWORD error = result.Blob(0, 0, bytes + offsetof(CLIENTTABLEREC, caInfo), sizeof(CAINFO));
  if (error == 0) {
    error = result.Blob(0, 1, bytes + offsetof(CLIENTTABLEREC, osInfo), sizeof(OSINFO));
  }
  if (error == 0) {
    error = result.Blob(0, 2, bytes + offsetof(CLIENTTABLEREC, avInfo), sizeof(AVINFO));
  }
  return error;
}

// A read-modify-write of the stored record: the transaction takes the
// client's lock, so a concurrent merge of it waits, and the other way round.
DWORD PgBackend::SetColumn(Side side, std::string_view guid, const Column& column,
                           const void* value, size_t size) {
  const std::string key = PgGuidKey(guid);
  PgTransaction transaction(*connection_);
  if (transaction.error() != 0) return transaction.error();
  CLIENTTABLEREC rec;
  if (DWORD error = ReadWhole(side, key, &rec)) return error;
  BYTE* field = reinterpret_cast<BYTE*>(&rec) + column.offset;
  std::memcpy(field, value, size);
  std::memset(field + size, 0, column.width - size);
  DWORD error = 0;
  if (side == Side::kReplication) {
    error = RpWrite(key, rec);
  } else {
    SubRecord part = PartOf(column);
    error = WritePart(key, part, PartBytes(rec, part), nullptr);
  }
  if (error != 0) return error;
  return transaction.Commit();
}

DWORD PgBackend::GetColumn(Side side, std::string_view guid, const Column& column, BYTE* field) {
  CLIENTTABLEREC rec;
  if (DWORD error = ReadWhole(side, PgGuidKey(guid), &rec)) return error;
  std::memcpy(field, reinterpret_cast<const BYTE*>(&rec) + column.offset, column.width);
  return 0;
}

// Per thread and re-entrant: the outermost level is BEGIN, each inner one a
// savepoint. Other writers of the clients it reads or writes wait for its
// end (LockClient); readers of other connections go on.
DWORD PgBackend::BeginBracket() {
  PgConnection& c = *connection_;
  if (c.bracketDepth() == 0) c.SetSnapshot(false);
  if (DWORD error = PgBeginLevel(c, c.bracketDepth() > 0 || c.InTransaction())) return error;
  ++c.bracketDepth();
  return 0;
}

// A read bracket outermost is one REPEATABLE READ snapshot whose reads lock
// nothing, so that it keeps no writer waiting; inside another bracket it
// is a level of that one, and its reads lock as the bracket's do.
DWORD PgBackend::BeginReadBracket() {
  PgConnection& c = *connection_;
  const bool nested = c.bracketDepth() > 0 || c.InTransaction();
  if (nested) return BeginBracket();
  PgResult result;
  if (DWORD error = c.Exec(kPgBeginSnapshot, &result)) return error;
  c.SetSnapshot(true);
  ++c.bracketDepth();
  return 0;
}

DWORD PgBackend::EndBracket(bool commit) {
  PgConnection& c = *connection_;
  if (c.bracketDepth() == 0) return kDbErrorNoTransaction;
  const bool nested = --c.bracketDepth() > 0;
  if (!commit) {
    PgRollbackLevel(c, nested);
    return 0;
  }
  DWORD error = PgCommitLevel(c, nested);
  // A failed commit leaves nothing half done behind it.
  if (error != 0) PgRollbackLevel(c, nested);
  return error;
}

DWORD PgBackend::CheckBracket() {
  const PgConnection& c = *connection_;
  return c.bracketDepth() > 0 && (!c.InTransaction() || c.Aborted()) ? kDbErrorRolledBack : 0;
}

}  // namespace clientdb
