// The SQLite backend: action records and enumerated devices.
#include <sqlite3.h>

#include <cstring>

#include "console/clientdb/sqlite_backend.h"
#include "console/clientdb/sqlite_bind.h"

namespace clientdb {

// The blob is bound before the row has an ID, so its own dwActionID is whatever the caller passed.
// The real ID is the new row's rowid, handed back through actionID, which is written only on
// success.
DWORD SqliteBackend::AddAction(const CLIENTACTIONINFO& action, std::string_view guid,
                               DWORD* actionID) {
  Statement s(*connection_, kStmtInsertAction);
  DWORD error = s.error();
  if (error == 0) error = BindText(s.get(), 1, guid);
  if (error == 0) error = BindInt(s.get(), 2, action.dwActionType);
  if (error == 0) error = BindInt(s.get(), 3, action.dwStatus);
  if (error == 0) error = BindBytes(s.get(), 4, &action, sizeof(action));
  if (error != 0) return error;
  int rc = SQLITE_OK;
  error = s.Run(&rc);
  // The client must exist: the actions go when it goes.
  if (rc == SQLITE_CONSTRAINT_FOREIGNKEY) return kDbErrorNoRecord;
  if (error != 0) return error;
  *actionID = static_cast<DWORD>(sqlite3_last_insert_rowid(connection_->handle()));
  return 0;
}

// Changes the status column alone. The stored blob keeps the status it was added with, and
// GetAction lays the column's value over it.
DWORD SqliteBackend::UpdateActionStatus(DWORD actionID, DWORD status) {
  Statement s(*connection_, kStmtUpdateActionStatus);
  DWORD error = s.error();
  if (error == 0) error = BindInt(s.get(), 1, actionID);
  if (error == 0) error = BindInt(s.get(), 2, status);
  if (error != 0) return error;
  return RunChanging(s);
}

DWORD SqliteBackend::GetAction(DWORD actionID, CLIENTACTIONINFO* out) {
  Statement s(*connection_, kStmtGetAction);
  DWORD error = s.error();
  if (error == 0) error = BindInt(s.get(), 1, actionID);
  if (error != 0) return error;
  if (!s.Step(&error)) return error != 0 ? error : kDbErrorNoRecord;
  // Filled locally and copied out last, so a failed or wrongly sized read leaves the caller's
  // record untouched.
  CLIENTACTIONINFO action;
  if (DWORD read = ReadBlob(s.get(), 1, &action, sizeof(action))) return read;
  // These two fields of the blob can be stale, so the ID comes from the key looked up and the
  // status from its column.
  action.dwActionID = actionID;
  action.dwStatus = static_cast<DWORD>(sqlite3_column_int64(s.get(), 0));
  std::memcpy(out, &action, sizeof(action));
  return 0;
}

// The computer's devices are replaced as a whole.
DWORD SqliteBackend::WriteDevices(std::u16string_view computer, DWORD ipAddress,
                                  const BYTE* devices, size_t count) {
  // The delete and all inserts commit together, so readers never see a half-filled list. A count
  // of zero runs the delete alone and leaves the computer without devices.
  Transaction transaction(*connection_);
  if (transaction.error() != 0) return transaction.error();
  {
    Statement s(*connection_, kStmtDeleteDevices);
    DWORD error = s.error();
    if (error == 0) error = BindWide(s.get(), 1, computer);
    if (error == 0) error = s.Run();
    if (error != 0) return error;
  }
  for (size_t i = 0; i < count; ++i) {
    Statement s(*connection_, kStmtInsertDevice);
    DWORD error = s.error();
    if (error == 0) error = BindWide(s.get(), 1, computer);
    // The array index becomes the position that kStmtGetDevices sorts by, so devices come back in
    // the order given here.
    if (error == 0) error = BindInt(s.get(), 2, static_cast<int64_t>(i));
    if (error == 0) error = BindInt(s.get(), 3, ipAddress);
    if (error == 0)
      error = BindBytes(s.get(), 4, devices + i * sizeof(DEVICEINFO), sizeof(DEVICEINFO));
    if (error == 0) error = s.Run();
    if (error != 0) return error;
  }
  return transaction.Commit();
}

// A computer without stored devices yields an empty list and 0, not kDbErrorNoRecord. After an
// error the list may already hold elements, so callers must check the result before using it.
DWORD SqliteBackend::GetDevices(std::u16string_view computer, ListBuffer* devices) {
  Statement s(*connection_, kStmtGetDevices);
  DWORD error = s.error();
  if (error == 0) error = BindWide(s.get(), 1, computer);
  if (error != 0) return error;
  while (s.Step(&error)) {
    void* element = devices->Append();
    if (element == nullptr) return kDbErrorNoMemory;
    if (DWORD read = ReadBlob(s.get(), 0, element, sizeof(DEVICEINFO))) return read;
  }
  return error;
}

}  // namespace clientdb
