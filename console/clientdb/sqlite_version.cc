// The SQLite backend: DBGetDataVersion. PRAGMA data_version changes with
// every commit of every other connection, never with the asking
// connection's own; so it is asked of a connection of its own, one per
// process, that never writes, and every connection of every thread and
// process is "other" to it. It follows the file under the backend's path:
// another file there (a restore) or another path opens it anew, and a new
// generation in the high half keeps values from before apart.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "console/clientdb/sqlite_backend.h"
#include "console/clientdb/sqlite_error.h"

namespace clientdb {
namespace {

struct VersionConnection {
  std::mutex mu;
  sqlite3* db = nullptr;
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  pid_t owner = 0;
  QWORD generation = 0;

  void Close() {
    // A forked child never closes its parent's connection (it would drop
    // the parent's locks on the file): it only forgets it.
    if (db != nullptr && owner == getpid()) sqlite3_close_v2(db);
    db = nullptr;
  }
};

VersionConnection& Shared() {
  static VersionConnection* shared = new VersionConnection;  // kept to the end
  return *shared;
}

}  // namespace

DWORD SqliteBackend::DataVersion(QWORD* version) {
  const char* path = sqlite3_db_filename(connection_->handle(), "main");
  if (path == nullptr || *path == '\0') return kDbErrorInternal;
  struct stat st {};
  if (stat(path, &st) != 0) return kDbErrorIo;
  // A frozen file (a folder this process cannot write, no log) changes only
  // by a writer of another user, whose change moves its size or time.
  if (Frozen()) {
    *version = (static_cast<QWORD>(st.st_size) << 32) ^
               (static_cast<QWORD>(st.st_mtim.tv_sec) * 1000000000u +
                static_cast<QWORD>(st.st_mtim.tv_nsec));
    return 0;
  }
  VersionConnection& v = Shared();
  std::lock_guard<std::mutex> lock(v.mu);
  if (v.db == nullptr || v.path != path || v.device != st.st_dev || v.inode != st.st_ino ||
      v.owner != getpid()) {
    v.Close();
    // Where the folder cannot be written, the log that is there is read as
    // the database's own connection reads it.
    const std::string file = path;
    const std::string folder = file.substr(0, file.rfind('/') + 1);
    const int access =
        ::access(folder.c_str(), W_OK) == 0 ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    const int rc = sqlite3_open_v2(path, &v.db, access | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_close_v2(v.db);
      v.db = nullptr;
      return MapSqliteError(rc);
    }
    sqlite3_busy_timeout(v.db, kBusyTimeoutMs);
    v.path = path;
    v.device = st.st_dev;
    v.inode = st.st_ino;
    v.owner = getpid();
    ++v.generation;
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(v.db, "PRAGMA data_version", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  const QWORD value = rc == SQLITE_ROW ? static_cast<QWORD>(sqlite3_column_int64(stmt, 0)) : 0;
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW) return MapSqliteError(rc);
  *version = (v.generation << 32) | (value & 0xFFFFFFFFu);
  return 0;
}

}  // namespace clientdb
