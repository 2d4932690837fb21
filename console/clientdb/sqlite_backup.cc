// The SQLite backend: online backup and restore with SQLite's backup API,
// so that every connection, in this process and in others, goes on with
// the file it has open and sees the restored content at its next read.
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "console/clientdb/schema.h"
#include "console/clientdb/sqlite_backend.h"
#include "console/clientdb/sqlite_error.h"
#include "console/clientdb/trace.h"

namespace clientdb {

namespace {

// A connection of its own to the other file, closed on every path.
class OtherFile {
 public:
  OtherFile(const std::string& path, int flags) {
    rc_ = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (db_ != nullptr) {
      sqlite3_extended_result_codes(db_, 1);
      sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    }
  }
  ~OtherFile() { sqlite3_close(db_); }
  OtherFile(const OtherFile&) = delete;
  OtherFile& operator=(const OtherFile&) = delete;

  sqlite3* get() const { return db_; }
  DWORD error() const { return rc_ == SQLITE_OK ? 0 : MapSqliteError(rc_); }

 private:
  sqlite3* db_ = nullptr;
  int rc_ = SQLITE_OK;
};

// Every page of `from` into `to`, in one step: one consistent snapshot of
// the source, while writers of a WAL source go on.
DWORD CopyPages(sqlite3* to, sqlite3* from) {
  sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
  if (backup == nullptr) return MapSqliteError(sqlite3_errcode(to));
  int rc = sqlite3_backup_step(backup, -1);
  int finish = sqlite3_backup_finish(backup);
  if (rc == SQLITE_DONE) rc = finish;
  return rc == SQLITE_OK || rc == SQLITE_DONE ? 0 : MapSqliteError(rc);
}

bool Quick(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  bool ok = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW &&
            std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) == "ok";
  sqlite3_finalize(stmt);
  return ok;
}

}  // namespace

DWORD SqliteBackend::Backup(const std::string& path) {
  // Written beside the target and renamed over it when complete, so that a
  // failed backup leaves the previous one as it was.
  std::string partial = path + ".XXXXXX";
  int fd = mkstemp(partial.data());
  if (fd < 0) return kDbErrorNoConsole;
  close(fd);
  DWORD error = 0;
  {
    OtherFile copy(partial, SQLITE_OPEN_READWRITE);
    error = copy.error();
    if (error == 0) error = CopyPages(copy.get(), connection_->handle());
    // Like the live file: WAL mode is kept in the file.
    if (error == 0 && sqlite3_exec(copy.get(), "PRAGMA journal_mode = WAL", nullptr, nullptr,
                                   nullptr) != SQLITE_OK) {
      error = MapSqliteError(sqlite3_errcode(copy.get()));
    }
  }
  if (error == 0 && std::rename(partial.c_str(), path.c_str()) != 0) error = kDbErrorIo;
  if (error != 0) {
    std::remove(partial.c_str());
    std::remove((partial + "-wal").c_str());
    std::remove((partial + "-shm").c_str());
  }
  return error;
}

DWORD SqliteBackend::Restore(const std::string& path) {
  OtherFile source(path, SQLITE_OPEN_READONLY);
  if (DWORD error = source.error()) return error;
  // Never another program's file, nor one this build would have to upgrade
  // under the other connections, nor a damaged one.
  bool current = false;
  if (DWORD error = CheckOurs(source.get(), &current)) return error;
  if (!current) return kDbErrorSchema;
  if (!Quick(source.get())) return kDbErrorCorrupt;
  struct stat from;
  struct stat live;
  const char* livePath = sqlite3_db_filename(connection_->handle(), "main");
  if (stat(path.c_str(), &from) == 0 && livePath != nullptr && stat(livePath, &live) == 0 &&
      from.st_dev == live.st_dev && from.st_ino == live.st_ino) {
    return kDbErrorInvalidArgument;  // the live file itself
  }
  // The copy moves positions without a change this connection counts.
  cursor_.Forget();
  if (DWORD error = CopyPages(connection_->handle(), source.get())) return error;
  CLIENTDB_TRACE(kTraceInfo, "SqliteBackend::Restore", "sqlite_backup",
                 "Client database restored from %s", path.c_str());
  return 0;
}

// SQLite never checkpoints a moved file at close, so the log named after
// the path would keep the old file's pages and be read over the new one.
// Emptied here (the pages go to the old file, which nobody names any more).
void SqliteBackend::LeaveReplacedFile() {
  sqlite3_wal_checkpoint_v2(connection_->handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                            nullptr);
}

}  // namespace clientdb
