// Which backend serves the calling thread: one connection per thread, kept
// between calls and bound to the database file it opened, or to the
// PostgreSQL server that the configuration names.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "console/clientdb/backend.h"
#include "console/clientdb/call_detail.h"
#include "console/clientdb/sqlite_backend.h"
#include "console/clientdb/pg_config.h"
#ifdef ROSTER_HAVE_POSTGRES
#include "console/clientdb/pg_backend.h"
#endif
#include "console/clientdb/trace.h"
#include "outside/conpaths.h"
#include "platform/port.h"

namespace clientdb {

namespace {

constexpr char kDatabaseFileName[] = "clientdb.db";

// Counts the forks this process went through as a child, so that a
// connection opened before a fork is recognised without a system call.
std::atomic<unsigned> g_forkGeneration{0};

void OnForkChild() { g_forkGeneration.fetch_add(1, std::memory_order_relaxed); }

const bool g_forkHandlerInstalled = pthread_atfork(nullptr, nullptr, OnForkChild) == 0;

unsigned ForkGeneration() { return g_forkGeneration.load(std::memory_order_relaxed); }

struct ThreadBackend {
  std::string path;  // the file opened, absolute, resolved when opened
  dev_t device = 0;  // and which file it was then
  ino_t inode = 0;
  off_t size = 0;         // its size and time of change before it was opened, for a
  timespec modified{};    // frozen connection, which no other lock tells of a change
  std::string cwd;        // the working folder a relative folder was resolved in
  bool relative = false;  // the configuration folder is relative
  std::chrono::steady_clock::time_point checked;  // when the file was last looked at
  bool onServer = false;  // PostgreSQL (no file): the connection string instead
  std::string server;
  unsigned generation = 0;
  std::unique_ptr<Backend> backend;
};

thread_local ThreadBackend t_backend;

// What the console paths library resolves the configuration folder from
// (console/conpaths/README.md). While these hold what they held at the last
// resolution, the folder is the same and the library is not asked again:
// asking costs more than the lookups it precedes.
// The server setting is read with them.
constexpr const char* kFolderInputs[] = {"ROSTER_CONFIG_DIR", "ROSTER_CONSOLE_ROOT",
                                         "ROSTER_DB_POSTGRES"};
constexpr size_t kFolderInputCount = sizeof(kFolderInputs) / sizeof(kFolderInputs[0]);

struct FolderInputs {
  bool known = false;
  bool set[kFolderInputCount] = {};
  std::string value[kFolderInputCount];

  bool Unchanged() const {
    if (!known) return false;
    for (size_t i = 0; i < kFolderInputCount; ++i) {
      const char* current = std::getenv(kFolderInputs[i]);
      if ((current != nullptr) != set[i]) return false;
      if (current != nullptr && value[i] != current) return false;
    }
    return true;
  }

  void Remember() {
    for (size_t i = 0; i < kFolderInputCount; ++i) {
      const char* current = std::getenv(kFolderInputs[i]);
      set[i] = current != nullptr;
      value[i] = current != nullptr ? current : "";
    }
    known = true;
  }
};

thread_local FolderInputs t_inputs;

// A file replaced under the path (a restore by copy and rename, or a
// removal) is no longer the one a connection holds. Nor is a file read
// frozen (a read-only folder) once a write-ahead log appears beside it: a
// writer of another user is at work, and the file may change.
// A writer that commits and closes between two looks leaves no log behind
// but a file of another size or time: that too ends a frozen read.
bool StillTheFile(const ThreadBackend& slot) {
  struct stat now;
  const bool frozen = slot.backend != nullptr && slot.backend->Frozen();
  if (frozen && access((slot.path + "-wal").c_str(), F_OK) == 0) return false;
  if (stat(slot.path.c_str(), &now) != 0 || now.st_dev != slot.device || now.st_ino != slot.inode) {
    return false;
  }
  return !frozen || (now.st_size == slot.size && now.st_mtim.tv_sec == slot.modified.tv_sec &&
                     now.st_mtim.tv_nsec == slot.modified.tv_nsec);
}

// Looking costs a stat, more than a lookup by key costs: a thread looks
// again only when its last look is older than this, so that the calls of
// one request (a merge makes six) pay for one.
constexpr auto kFileCheckInterval = std::chrono::milliseconds(1);

bool StillTheFileLately(ThreadBackend& slot) {
  if (slot.onServer) return true;
  const auto now = std::chrono::steady_clock::now();
  if (now - slot.checked < kFileCheckInterval) return true;
  if (!StillTheFile(slot)) return false;
  slot.checked = now;
  return true;
}

bool SameWorkingFolder(const ThreadBackend& slot) {
  if (!slot.relative) return true;
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof(cwd)) != nullptr && slot.cwd == cwd;
}

// The database file that the configuration folder names now, absolute.
DWORD ResolveDatabase(std::string* path, bool* relative, std::string* cwd) {
  // Read before resolving: a change in between makes the next call resolve again.
  t_inputs.Remember();
  WCHAR folder[MAX_PATH];
  size_t length = 0;
  if (GetAdmnConConfigDir(folder, sizeof(folder))) {
    while (length < MAX_PATH && folder[length] != 0) ++length;
  }
  char host[PATH_MAX];
  char absolute[PATH_MAX];
  if (length == 0 || length == MAX_PATH || !port::ToHostPath(folder, host, sizeof(host)) ||
      realpath(host, absolute) == nullptr) {
    if (length == 0) {
      NoteCallDetail("no configuration folder: no console root is named (ROSTER_CONSOLE_ROOT)");
    } else if (length < MAX_PATH && port::ToHostPath(folder, host, sizeof(host))) {
      NoteCallDetail(std::string("the configuration folder ") + host +
                     " does not exist: the console root is not laid out");
    }
    t_inputs.known = false;  // never hand out the old folder's connection after this
    return kDbErrorNoConsole;
  }
  *relative = host[0] != '/';
  char here[PATH_MAX];
  cwd->assign(*relative && getcwd(here, sizeof(here)) != nullptr ? here : "");
  path->assign(absolute);
  if (path->back() != '/') path->push_back('/');
  path->append(kDatabaseFileName);
  return 0;
}

// Whether the configuration folder names a PostgreSQL server, and which.
DWORD ResolveServer(const std::string& path, bool* onServer, std::string* server) {
  *onServer = false;
#ifdef ROSTER_HAVE_POSTGRES
  const std::string folder = path.substr(0, path.size() - (sizeof(kDatabaseFileName) - 1));
  if (DWORD error = ReadPgConnInfo(folder, onServer, server)) {
    t_inputs.known = false;
    return error;
  }
#else
  // A console set up for a server must not get a file of its own instead.
  (void)server;
  const char* variable = std::getenv(kPgConnInfoVariable);
  const std::string folder = path.substr(0, path.size() - (sizeof(kDatabaseFileName) - 1));
  if ((variable != nullptr && *variable != '\0') ||
      access((folder + kPgConnInfoFileName).c_str(), F_OK) == 0) {
    CLIENTDB_TRACE(kTraceError, "AcquireBackend", "backend_access",
                   "The configuration names a PostgreSQL server, and this build has no "
                   "PostgreSQL backend: the database is not opened.");
    NoteCallDetail(
        "the configuration names a PostgreSQL server, and this build has no "
        "PostgreSQL backend");
    t_inputs.known = false;
    return kDbErrorBadSetting;
  }
#endif
  return 0;
}

DWORD OpenBackend(const std::string& path, bool onServer, const std::string& server,
                  std::unique_ptr<Backend>* opened) {
#ifdef ROSTER_HAVE_POSTGRES
  if (onServer) {
    DWORD error = OpenPgBackend(server, opened);
    // The string may hold a password: only its masked form is traced.
    if (error != 0) {
      const std::string& why = CallDetail();
      CLIENTDB_TRACE(kTraceError, "AcquireBackend", "backend_access",
                     "Cannot open the client database on the server %s: error %lu%s%s",
                     MaskConnInfo(server).c_str(), error, why.empty() ? "" : ": ", why.c_str());
    }
    return error;
  }
#else
  (void)onServer;
  (void)server;
#endif
  return OpenSqliteBackend(path, opened);
}

}  // namespace

DWORD AcquireBackend(Backend** backend) {
  ThreadBackend& slot = t_backend;
  const unsigned generation = ForkGeneration();
  const bool held = slot.backend != nullptr && slot.generation == generation;
  // Inside a bracket the thread stays on the connection that holds it.
  if (held && (slot.backend->InBracket() ||
               (t_inputs.Unchanged() && SameWorkingFolder(slot) && StillTheFileLately(slot)))) {
    *backend = slot.backend.get();
    return 0;
  }
  std::string path;
  bool relative = false;
  std::string cwd;
  if (DWORD error = ResolveDatabase(&path, &relative, &cwd)) return error;
  bool onServer = false;
  std::string server;
  if (DWORD error = ResolveServer(path, &onServer, &server)) return error;
  const bool samePath =
      held && slot.path == path && slot.onServer == onServer && slot.server == server;
  if (samePath && (onServer || StillTheFile(slot))) {
    slot.relative = relative;
    slot.cwd = cwd;
    slot.checked = std::chrono::steady_clock::now();
    *backend = slot.backend.get();
    return 0;
  }
  if (held) {
    CLIENTDB_TRACE(kTraceInfo, "AcquireBackend", "backend_access",
                   samePath ? "Database file replaced, opening it anew: %s"
                            : "The configuration folder names another database, opening it: %s",
                   path.c_str());
  }
  // A connection inherited through fork is closed like any other. SQLite
  // keeps one lock record per file and process: while the inherited one is
  // open, the child's new connection takes none of its locks for real, and
  // another process's last close can then remove the WAL under the child.
  // The close cannot harm the parent: while its connection is open it holds
  // its shared lock, so the child's close neither checkpoints nor removes.
  if (samePath) slot.backend->LeaveReplacedFile();
  slot.backend.reset();

  // Stamped before the open: a change after the stamp ends a frozen read
  // at the next look rather than going unseen.
  struct stat stamp {};
  if (!onServer) stat(path.c_str(), &stamp);
  std::unique_ptr<Backend> opened;
  if (DWORD error = OpenBackend(path, onServer, server, &opened)) return error;
  struct stat identity {};
  if (!onServer && stat(path.c_str(), &identity) != 0) return kDbErrorNoConsole;
  slot.path = path;
  slot.device = identity.st_dev;
  slot.inode = identity.st_ino;
  slot.size = stamp.st_size;
  slot.modified = stamp.st_mtim;
  slot.relative = relative;
  slot.cwd = cwd;
  slot.checked = std::chrono::steady_clock::now();
  slot.onServer = onServer;
  slot.server = server;
  slot.generation = generation;
  slot.backend = std::move(opened);
  *backend = slot.backend.get();
  return 0;
}

}  // namespace clientdb
