// The SQLite backend: online backup and restore with SQLite's backup API,
// so that every connection, in this process and in others, goes on with
// the file it has open and sees the restored content at its next read.
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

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

// The full check: besides each page and tree (all that quick_check looks
// at), that every index holds exactly its table's rows, so that a lookup by
// key cannot land on another client's record.
bool Intact(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  bool ok = sqlite3_prepare_v2(db, "PRAGMA integrity_check(1)", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW &&
            std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) == "ok";
  sqlite3_finalize(stmt);
  return ok;
}

struct FileId {
  dev_t device;
  ino_t inode;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> IdOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The live database file and the files SQLite keeps beside it under its
// name: whatever is written over one of them is read as part of the live
// database, or destroys its last commits.
std::vector<FileId> LiveFiles(const std::string& live) {
  std::vector<FileId> ids;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    if (auto id = IdOf(live + suffix)) ids.push_back(*id);
  }
  return ids;
}

// Where a chain of symbolic links ends, existing or not (at most as many
// links as the system follows).
std::string LinkEnd(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char text[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), text, sizeof(text) - 1);
    if (n <= 0) return path;
    text[n] = '\0';
    path = text[0] == '/' ? std::string(text) : FolderOf(path) + "/" + text;
  }
  return path;
}

// Whether `path` names a file in `folder` or in a folder below it.
bool InFolder(const std::string& path, const FileId& folder) {
  char resolved[PATH_MAX];
  if (realpath(FolderOf(path).c_str(), resolved) == nullptr) return false;
  for (std::string at = resolved;; at = FolderOf(at)) {
    if (IdOf(at) == folder) return true;
    if (at == "/") return false;
  }
}

// A backup target that is a live file, a link to one (by device and inode,
// whatever it is called), or any name in the configuration folder, where
// the live files are and where a name that does not exist yet may be the
// one SQLite creates next (the journal), or in a folder below it.
bool IsLiveTarget(const std::string& target, const std::string& live) {
  const std::optional<FileId> folder = IdOf(FolderOf(live));
  std::vector<FileId> refused = LiveFiles(live);
  if (folder) refused.push_back(*folder);
  if (auto id = IdOf(target)) {
    for (const FileId& file : refused) {
      if (*id == file) return true;
    }
  }
  if (!folder) return false;
  for (const std::string& name : {target, LinkEnd(target)}) {
    if (InFolder(name, *folder)) return true;
  }
  return false;
}

// A restore reads its source: only the live files themselves are refused.
bool IsLiveFile(const std::string& source, const std::string& live) {
  const std::optional<FileId> id = IdOf(source);
  if (!id) return false;
  for (const FileId& file : LiveFiles(live)) {
    if (*id == file) return true;
  }
  return false;
}

// An empty file (a zero-length one included) has no schema at all.
bool Empty(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  bool empty = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema", -1, &stmt, nullptr) ==
                   SQLITE_OK &&
               sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int(stmt, 0) == 0;
  sqlite3_finalize(stmt);
  return empty;
}

// A read transaction on the source, so that what is checked is what is
// copied: the backup reads in a read transaction the connection has open.
class SourceSnapshot {
 public:
  explicit SourceSnapshot(sqlite3* db) : db_(db) {
    rc_ = sqlite3_exec(db_, "BEGIN DEFERRED", nullptr, nullptr, nullptr);
  }
  ~SourceSnapshot() {
    if (rc_ == SQLITE_OK) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  SourceSnapshot(const SourceSnapshot&) = delete;
  SourceSnapshot& operator=(const SourceSnapshot&) = delete;
  DWORD error() const { return rc_ == SQLITE_OK ? 0 : MapSqliteError(rc_); }

 private:
  sqlite3* db_;
  int rc_;
};

const char* LivePath(sqlite3* db) {
  const char* path = sqlite3_db_filename(db, "main");
  return path != nullptr ? path : "";
}

}  // namespace

DWORD SqliteBackend::Backup(const std::string& path) {
  if (IsLiveTarget(path, LivePath(connection_->handle()))) {
    CLIENTDB_TRACE(kTraceError, "SqliteBackend::Backup", "sqlite_backup",
                   "Backup refused: %s is the live database, one of its companion files, or in "
                   "the configuration folder",
                   path.c_str());
    return kDbErrorLiveFile;
  }
  // Written beside the target and renamed over it when complete, so that a
  // failed backup leaves the previous one as it was.
  std::string partial = path + ".XXXXXX";
  int fd = mkstemp(partial.data());
  // A folder that is not there is a missing file; one that refuses the file
  // (read-only, full) a write that failed.
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? kDbErrorNoConsole : kDbErrorIo;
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
  if (IsLiveFile(path, LivePath(connection_->handle()))) return kDbErrorLiveFile;
  OtherFile source(path, SQLITE_OPEN_READONLY);
  if (DWORD error = source.error()) return error;
  // Never another program's file (an empty one is nobody's), nor one this
  // build would have to upgrade under the other connections, nor a damaged
  // one: all checked before a page of the live file changes, in the one
  // snapshot of the source that is then copied (a writer of the source may
  // commit meanwhile).
  const SourceSnapshot snapshot(source.get());
  if (DWORD error = snapshot.error()) return error;
  bool current = false;
  if (DWORD error = CheckOurs(source.get(), &current)) return error;
  if (!current) return Empty(source.get()) ? kDbErrorForeignFile : kDbErrorSchema;
  if (!Intact(source.get())) return kDbErrorCorrupt;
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
