// The SQLite backend: the replication side, whole records in one blob.
#include <sqlite3.h>

#include "console/clientdb/sqlite_backend.h"
#include "console/clientdb/sqlite_bind.h"

namespace clientdb {

DWORD SqliteBackend::RpCountClients(DWORD* count) { return Count(kStmtRpCount, count); }

// The INSERT takes its row from a SELECT that is empty when the group is missing. SQLite then
// reports success with zero changed rows, which the last line turns into kDbErrorNoGroup. A GUID
// already present with a missing group also ends there, as no row is left to collide.
DWORD SqliteBackend::RpAddClient(std::string_view guid, const CLIENTTABLEREC& rec) {
  Statement s(*connection_, kStmtRpInsert);
  DWORD error = s.error();
  if (error == 0) error = BindText(s.get(), 1, guid);
  if (error == 0) error = BindBytes(s.get(), 2, &rec, sizeof(rec));
  if (error == 0) error = BindInt(s.get(), 3, rec.caInfo.wGroupID);
  if (error != 0) return error;
  int rc = SQLITE_OK;
  error = s.Run(&rc);
  if (error != 0) return rc == SQLITE_CONSTRAINT_PRIMARYKEY ? kDbErrorRecordExists : error;
  return sqlite3_changes(connection_->handle()) == 0 ? kDbErrorNoGroup : 0;
}

// Zero changed rows can mean a missing client or a missing group, so the existence query goes
// along to tell the two apart.
DWORD SqliteBackend::RpUpdateClient(std::string_view guid, const CLIENTTABLEREC& rec) {
  Statement s(*connection_, kStmtRpUpdate);
  DWORD error = s.error();
  if (error == 0) error = BindText(s.get(), 1, guid);
  if (error == 0) error = BindBytes(s.get(), 2, &rec, sizeof(rec));
  if (error == 0) error = BindInt(s.get(), 3, rec.caInfo.wGroupID);
  if (error != 0) return error;
  return RunGroupChecked(s, kStmtRpClientExists, guid);
}

DWORD SqliteBackend::RpGetClient(std::string_view guid, CLIENTTABLEREC* out) {
  Statement s(*connection_, kStmtRpGet);
  DWORD error = s.error();
  if (error == 0) error = BindText(s.get(), 1, guid);
  if (error != 0) return error;
  if (!s.Step(&error)) return error != 0 ? error : kDbErrorNoRecord;
  return ReadBlob(s.get(), 0, out, sizeof(*out));
}

// Deleting a GUID that has no row is reported as kDbErrorNoRecord.
DWORD SqliteBackend::RpDeleteClient(std::string_view guid) {
  Statement s(*connection_, kStmtRpDelete);
  DWORD error = s.error();
  if (error == 0) error = BindText(s.get(), 1, guid);
  if (error != 0) return error;
  return RunChanging(s);
}

// Pages by rowid order: first 200 with maxCount 100 gives the 201st to 300th records, and maxCount
// 0 gives all from first on. An offset past the end gives an empty list and 0.
DWORD SqliteBackend::RpGetClients(DWORD first, DWORD maxCount, ListBuffer* records) {
  Statement s(*connection_, kStmtRpRange);
  DWORD error = s.error();
  if (error == 0) error = BindInt(s.get(), 1, first);
  // A negative LIMIT has none.
  if (error == 0) error = BindInt(s.get(), 2, maxCount == 0 ? -1 : static_cast<int64_t>(maxCount));
  if (error != 0) return error;
  while (s.Step(&error)) {
    // The whole record is one blob of its size; a failed read discards the list.
    void* element = records->AppendToOverwrite();
    if (element == nullptr) return kDbErrorNoMemory;
    if (DWORD read = ReadBlob(s.get(), 0, element, sizeof(CLIENTTABLEREC))) return read;
  }
  return error;
}

// All or nothing: a GUID missing on the replication side moves none.
DWORD SqliteBackend::RpMoveToOrdinary(const std::vector<std::string_view>& guids) {
  Transaction transaction(*connection_);
  if (transaction.error() != 0) return transaction.error();
  for (std::string_view guid : guids) {
    // A GUID listed twice fails on its second turn, because the first has already deleted its
    // replication row, and the whole move is then abandoned.
    CLIENTTABLEREC rec;
    if (DWORD error = RpGetClient(guid, &rec)) return error;
    DWORD error = InsertOne(guid, rec);
    // A client already on the ordinary side is updated from the replication record. The
    // replication row is deleted only once either write has succeeded.
    if (error == kDbErrorRecordExists) error = UpdateOne(guid, rec, nullptr);
    if (error == 0) error = RpDeleteClient(guid);
    if (error != 0) return error;
  }
  return transaction.Commit();
}

// The ordinary side's copy is the one that stays. Finding no duplicates is success, hence Run and
// not RunChanging.
DWORD SqliteBackend::RpRemoveDuplicates() {
  Statement s(*connection_, kStmtRpRemoveDuplicates);
  if (s.error() != 0) return s.error();
  return s.Run();
}

}  // namespace clientdb
