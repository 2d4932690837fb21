// The PostgreSQL backend: groups, per-OS statistics, action records and
// enumerated devices.
#include <cstring>
#include <ctime>

#include "console/clientdb/pg_backend.h"
#include "console/clientdb/pg_text.h"
#include "console/clientdb/text_key.h"
#include "console/clientdb/trace.h"

namespace clientdb {

namespace {

// Writers of one computer's devices wait for each other: each replaces
// the whole list.
constexpr int64_t kDeviceLockSpace = 0x44455643ll << 32;  // "DEVC"

// FNV-1a over the key's bytes fills the low 32 bits, which the lock space leaves zero, so the OR
// keeps both halves intact. Two computers whose hashes collide share a lock and merely wait for
// each other.
int64_t DeviceLockKey(const std::string& key) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : key) hash = (hash ^ c) * 16777619u;
  return kDeviceLockSpace | hash;
}

}  // namespace

DWORD PgBackend::GetGroup(WORD groupID, GROUPDETAILS* out) {
  PgParams params;
  params.Int(1, groupID);
  PgResult result;
  if (DWORD error = connection_->Exec(kPgGetGroup, params, &result)) return error;
  if (result.rows() == 0) return kDbErrorNoRecord;
  // Blob copies only a value of exactly this size, so a stored group of another length gives
  // kDbErrorCorrupt instead of a partly filled struct.
  return result.Blob(0, 0, out, sizeof(*out));
}

DWORD PgBackend::AddGroup(const GROUPDETAILS& details) {
  PgParams params;
  params.Int(1, details.wGroupID);
  params.Int(2, details.wPolicyID);
  // The two ids are bound from the same struct as the whole bytes, so the columns and the stored
  // details agree.
  params.Bytes(3, &details, sizeof(details));
  const DWORD error = RunChanging(kPgInsertGroup, params);
  // An insert that changed no row comes back as kDbErrorNoRecord, which here means that the group
  // number is taken.
  return error == kDbErrorNoRecord ? kDbErrorRecordExists : error;
}

DWORD PgBackend::SetGroup(const GROUPDETAILS& details) {
  PgParams params;
  params.Int(1, details.wGroupID);
  params.Int(2, details.wPolicyID);
  params.Bytes(3, &details, sizeof(details));
  return RunChanging(kPgUpdateGroup, params);
}

// A group that still has clients, on either side, stays: its clients must
// remain readable whole.
DWORD PgBackend::DeleteGroup(WORD groupID) {
  PgParams params;
  params.Int(1, groupID);
  // The delete itself decides whether the group may go; the probe runs only when nothing was
  // deleted, to tell a group in use from one that does not exist.
  DWORD error = RunChanging(kPgDeleteGroup, params);
  if (error != kDbErrorNoRecord) return error;
  bool found = false;
  if (DWORD failed = Probe(kPgGroupExists, params, &found)) return failed;
  return found ? kDbErrorGroupInUse : kDbErrorNoRecord;
}

DWORD PgBackend::ListGroups(ListBuffer* entries) {
  PgResult result;
  if (DWORD error = connection_->Exec(kPgListGroups, &result)) return error;
  for (int row = 0; row < result.rows(); ++row) {
    auto* entry = static_cast<GROUPLISTENTRY*>(entries->Append());
    if (entry == nullptr) return kDbErrorNoMemory;
    // An error here or on a later row leaves the entries already appended in the buffer, so the
    // list counts only when the call returns 0.
    if (DWORD error = result.Blob(row, 0, &entry->details, sizeof(entry->details))) return error;
    entry->dwClientCount = static_cast<DWORD>(result.Int(row, 1));
  }
  return 0;
}

// The figures follow the records; a refresh only stamps the OS's row. One
// this connection made within the current second writes nothing.
DWORD PgBackend::RefreshOsStatistics(std::u16string_view osVersion) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::string key = PgTextKey(osVersion, false);
  auto stamped = stamped_.find(key);
  // With a stamp at second 1000, a further call at 1000 returns here and one at 1001 writes again.
  if (stamped != stamped_.end() && stamped->second == now) return 0;
  PgParams params;
  params.Bytes(1, key);
  PgResult result;
  if (DWORD error = connection_->Exec(kPgRefreshStats, params, &result)) return error;
  // A forgotten stamp costs one extra write at most, so the whole map is emptied when full instead
  // of seeking out old entries.
  if (stamped_.size() >= kStampsKept) stamped_.clear();
  // Stored only after the statement succeeded, so a failed refresh is tried again at once. The key
  // may be moved only now: params points at its bytes until Exec is done.
  stamped_[std::move(key)] = now;
  return 0;
}

DWORD PgBackend::GetOsStatistics(ListBuffer* entries) {
  PgResult result;
  if (DWORD error = connection_->Exec(kPgGetStats, &result)) return error;
  std::string key;
  for (int row = 0; row < result.rows(); ++row) {
    ORVSTATENTRY* entry = static_cast<ORVSTATENTRY*>(entries->Append());
    if (entry == nullptr) return kDbErrorNoMemory;
    // Back to full capacity for each row, since the next line shrinks the key to the bytes that
    // were copied. A longer stored key is cut at this capacity.
    key.resize(CLIENT_NAME_CCH * kTextKeyBytesPerUnit);
    key.resize(result.BlobPrefix(row, 0, key.data(), key.size()));
    // Room for the terminator: a stored text of a whole field loses its last unit.
    WCHAR units[CLIENT_NAME_CCH] = {};
    DecodeTextKey(reinterpret_cast<const unsigned char*>(key.data()), key.size(), units,
                  CLIENT_NAME_CCH - 1);
    // The whole array is copied, zeros included, so nothing is left over behind a short text.
    std::memcpy(reinterpret_cast<BYTE*>(entry) + offsetof(ORVSTATENTRY, wszOSVersion), units,
                sizeof(units));
    entry->dwClientCount = static_cast<DWORD>(result.Int(row, 1));
    entry->dwConnectedCount = static_cast<DWORD>(result.Int(row, 2));
    entry->dwProtectedCount = static_cast<DWORD>(result.Int(row, 3));
    entry->dwFlaggedCount = static_cast<DWORD>(result.Int(row, 4));
    entry->qwRefreshTime = static_cast<QWORD>(result.Int(row, 5));
  }
  DWORD count = static_cast<DWORD>(entries->count());
  // The header gets the buffer's total count; with no entries it is not written.
  if (count != 0) std::memcpy(entries->header(), &count, sizeof(count));
  return 0;
}

// The server's own tools copy it (pg_dump, pg_restore): the library has no
// file to copy.
DWORD PgBackend::Backup(const std::string&) {
  CLIENTDB_TRACE(kTraceError, "PgBackend::Backup", "pg_groups",
                 "The client database is on a PostgreSQL server: back it up with the server's "
                 "tools (pg_dump).");
  return kDbErrorInvalidArgument;
}

DWORD PgBackend::Restore(const std::string&) {
  CLIENTDB_TRACE(kTraceError, "PgBackend::Restore", "pg_groups",
                 "The client database is on a PostgreSQL server: restore it with the server's "
                 "tools (pg_restore).");
  return kDbErrorInvalidArgument;
}

DWORD PgBackend::AddAction(const CLIENTACTIONINFO& action, std::string_view guid, DWORD* actionID) {
  const std::string key = PgGuidKey(guid);
  PgParams params;
  params.Bytes(1, key);
  params.Int(2, action.dwActionType);
  params.Int(3, action.dwStatus);
  params.Bytes(4, &action, sizeof(action));
  PgResult result;
  std::string state;
  // The SQLSTATE is fetched as well because a foreign key violation (23503) must be told apart
  // before the general error is returned.
  DWORD error = connection_->Exec(kPgInsertAction, params, &result, &state);
  // The client went meanwhile.
  if (state == "23503") return kDbErrorNoRecord;
  if (error != 0) return error;
  // No row means that no action was inserted and there is no number to hand out; the caller sees
  // the same answer as for a client that went.
  if (result.rows() == 0) return kDbErrorNoRecord;
  *actionID = static_cast<DWORD>(result.Int(0, 0));
  return 0;
}

DWORD PgBackend::UpdateActionStatus(DWORD actionID, DWORD status) {
  PgParams params;
  params.Int(1, actionID);
  params.Int(2, status);
  return RunChanging(kPgUpdateActionStatus, params);
}

DWORD PgBackend::GetAction(DWORD actionID, CLIENTACTIONINFO* out) {
  PgParams params;
  params.Int(1, actionID);
  PgResult result;
  if (DWORD error = connection_->Exec(kPgGetAction, params, &result)) return error;
  if (result.rows() == 0) return kDbErrorNoRecord;
  CLIENTACTIONINFO action;
  if (DWORD error = result.Blob(0, 1, &action, sizeof(action))) return error;
  // AddAction stored these bytes before the action had its number, and the status has a column of
  // its own. Both fields are therefore overwritten: an action stored with status 1 and later set
  // to 3 reads as 3.
  action.dwActionID = actionID;
  action.dwStatus = static_cast<DWORD>(result.Int(0, 0));
  // The caller's struct is written only here, so it stays untouched on every failure.
  std::memcpy(out, &action, sizeof(action));
  return 0;
}

// The computer's devices are replaced as a whole.
DWORD PgBackend::WriteDevices(std::u16string_view computer, DWORD ipAddress, const BYTE* devices,
                              size_t count) {
  const std::string key = PgTextKey(computer, true);
  // Each early return below rolls back through the destructor, so a failed insert brings the old
  // list back. Inside a caller's bracket this is a savepoint.
  PgTransaction transaction(*connection_);
  if (transaction.error() != 0) return transaction.error();
  PgResult result;
  PgParams lock;
  lock.Int(1, DeviceLockKey(key));
  // Taken before the delete: otherwise two writers could both clear the list and then mix their
  // inserts.
  if (DWORD error = connection_->Exec(kPgLockKey, lock, &result)) return error;
  PgParams params;
  params.Bytes(1, key);
  if (DWORD error = connection_->Exec(kPgDeleteDevices, params, &result)) return error;
  for (size_t i = 0; i < count; ++i) {
    // The key stays bound as value 1 across the loop; only the position, counted from 0, the
    // address and the device bytes change. A count of 0 skips the loop and leaves the computer
    // without devices.
    params.Int(2, static_cast<int64_t>(i));
    params.Int(3, ipAddress);
    params.Bytes(4, devices + i * sizeof(DEVICEINFO), sizeof(DEVICEINFO));
    if (DWORD error = connection_->Exec(kPgInsertDevice, params, &result)) return error;
  }
  return transaction.Commit();
}

DWORD PgBackend::GetDevices(std::u16string_view computer, ListBuffer* devices) {
  // The key must be built with the same flag as in WriteDevices, or the rows would not be found.
  const std::string key = PgTextKey(computer, true);
  PgParams params;
  params.Bytes(1, key);
  PgResult result;
  if (DWORD error = connection_->Exec(kPgGetDevices, params, &result)) return error;
  for (int row = 0; row < result.rows(); ++row) {
    void* element = devices->Append();
    if (element == nullptr) return kDbErrorNoMemory;
    if (DWORD error = result.Blob(row, 0, element, sizeof(DEVICEINFO))) return error;
  }
  // A computer without stored devices is no error: nothing is appended and the result is 0.
  return 0;
}

}  // namespace clientdb
