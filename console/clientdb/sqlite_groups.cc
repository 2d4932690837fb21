// The SQLite backend: groups and per-OS statistics.
#include <sqlite3.h>

#include <cstring>
#include <ctime>

#include "console/clientdb/sqlite_backend.h"
#include "console/clientdb/sqlite_bind.h"
#include "console/clientdb/text_key.h"

namespace clientdb {

DWORD SqliteBackend::GetGroup(WORD groupID, GROUPDETAILS* out) {
  Statement s(*connection_, kStmtGetGroup);
  DWORD error = s.error();
  if (error == 0) error = BindInt(s.get(), 1, groupID);
  if (error != 0) return error;
  if (!s.Step(&error)) return error != 0 ? error : kDbErrorNoRecord;
  return ReadBlob(s.get(), 0, out, sizeof(*out));
}

DWORD SqliteBackend::AddGroup(const GROUPDETAILS& details) {
  Statement s(*connection_, kStmtInsertGroup);
  DWORD error = s.error();
  if (error == 0) error = BindInt(s.get(), 1, details.wGroupID);
  if (error == 0) error = BindInt(s.get(), 2, details.wPolicyID);
  if (error == 0) error = BindBytes(s.get(), 3, &details, sizeof(details));
  if (error != 0) return error;
  int rc = SQLITE_OK;
  error = s.Run(&rc);
  return error != 0 && rc == SQLITE_CONSTRAINT_PRIMARYKEY ? kDbErrorRecordExists : error;
}

DWORD SqliteBackend::SetGroup(const GROUPDETAILS& details) {
  Statement s(*connection_, kStmtUpdateGroup);
  DWORD error = s.error();
  if (error == 0) error = BindInt(s.get(), 1, details.wGroupID);
  if (error == 0) error = BindInt(s.get(), 2, details.wPolicyID);
  if (error == 0) error = BindBytes(s.get(), 3, &details, sizeof(details));
  if (error != 0) return error;
  return RunChanging(s);
}

// A group that still has clients, on either side, stays: its clients must
// remain readable whole.
DWORD SqliteBackend::DeleteGroup(WORD groupID) {
  Statement s(*connection_, kStmtDeleteGroup);
  DWORD error = s.error();
  const WORD stored = groupID;  // the record's bytes: little-endian
  if (error == 0) error = BindInt(s.get(), 1, groupID);
  if (error == 0) error = BindBytes(s.get(), 2, &stored, sizeof(stored));
  if (error == 0) error = BindInt(s.get(), 3, offsetof(CLIENTTABLEREC, caInfo.wGroupID) + 1);
  if (error != 0) return error;
  error = RunChanging(s);
  if (error != kDbErrorNoRecord) return error;
  GROUPDETAILS details;
  error = GetGroup(groupID, &details);
  return error == 0 ? kDbErrorGroupInUse : error;
}

DWORD SqliteBackend::ListGroups(ListBuffer* entries) {
  Statement s(*connection_, kStmtListGroups);
  if (s.error() != 0) return s.error();
  DWORD error = 0;
  while (s.Step(&error)) {
    auto* entry = static_cast<GROUPLISTENTRY*>(entries->Append());
    if (entry == nullptr) return kDbErrorNoMemory;
    if (DWORD failed = ReadBlob(s.get(), 0, &entry->details, sizeof(entry->details))) return failed;
    entry->dwClientCount = static_cast<DWORD>(sqlite3_column_int64(s.get(), 1));
  }
  return error;
}

// The figures follow every write of a client (the schema's triggers); a
// refresh only stamps the OS's row with the time. A stamp never goes back,
// so one this connection made within the current second needs no statement:
// a merge's two refreshes then cost no write lock of their own.
DWORD SqliteBackend::RefreshOsStatistics(std::u16string_view osVersion) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::string key = TextKey(osVersion);
  auto stamped = stamped_.find(key);
  if (stamped != stamped_.end() && stamped->second == now) return 0;
  Statement s(*connection_, kStmtRefreshStats);
  DWORD error = s.error();
  if (error == 0) error = BindWide(s.get(), 1, osVersion);
  if (error == 0) error = s.Run();
  if (error != 0) return error;
  if (stamped_.size() >= kStampsKept) stamped_.clear();
  stamped_[std::move(key)] = now;
  return 0;
}

DWORD SqliteBackend::GetOsStatistics(ListBuffer* entries) {
  Statement s(*connection_, kStmtGetStats);
  if (s.error() != 0) return s.error();
  DWORD error = 0;
  while (s.Step(&error)) {
    ORVSTATENTRY* entry = static_cast<ORVSTATENTRY*>(entries->Append());
    if (entry == nullptr) return kDbErrorNoMemory;
    const unsigned char* text = sqlite3_column_text(s.get(), 0);
    const size_t bytes = static_cast<size_t>(sqlite3_column_bytes(s.get(), 0));
    // Room for the terminator: a stored text of a whole field loses its last unit.
    WCHAR units[CLIENT_NAME_CCH] = {};
    if (text != nullptr) DecodeTextKey(text, bytes, units, CLIENT_NAME_CCH - 1);
    std::memcpy(reinterpret_cast<BYTE*>(entry) + offsetof(ORVSTATENTRY, wszOSVersion), units,
                sizeof(units));
    entry->dwClientCount = static_cast<DWORD>(sqlite3_column_int64(s.get(), 1));
    entry->dwConnectedCount = static_cast<DWORD>(sqlite3_column_int64(s.get(), 2));
    entry->dwProtectedCount = static_cast<DWORD>(sqlite3_column_int64(s.get(), 3));
    entry->dwFlaggedCount = static_cast<DWORD>(sqlite3_column_int64(s.get(), 4));
    entry->qwRefreshTime = static_cast<QWORD>(sqlite3_column_int64(s.get(), 5));
  }
  if (error != 0) return error;
  DWORD count = static_cast<DWORD>(entries->count());
  if (count != 0) std::memcpy(entries->header(), &count, sizeof(count));
  return 0;
}

}  // namespace clientdb
