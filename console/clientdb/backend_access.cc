// Which backend serves the calling thread: one connection per thread, kept
// between calls and bound to the configuration folder it was opened for.
#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "console/clientdb/backend.h"
#include "console/clientdb/sqlite_backend.h"
#ifdef ROSTER_HAVE_POSTGRES
#include "console/clientdb/pg_backend.h"
#include "console/clientdb/pg_config.h"
#endif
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
  std::u16string folder;  // as the console paths library spelled it
  bool onServer = false;  // PostgreSQL, else SQLite
  std::string server;     // the connection string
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

}  // namespace

DWORD AcquireBackend(Backend** backend) {
  ThreadBackend& slot = t_backend;
  const unsigned generation = ForkGeneration();
  // Inside a bracket the thread stays on the connection that holds it.
  if (slot.backend != nullptr && slot.generation == generation &&
      (slot.backend->InBracket() || t_inputs.Unchanged())) {
    *backend = slot.backend.get();
    return 0;
  }
  // Read before resolving: a change in between makes the next call resolve again.
  t_inputs.Remember();
  WCHAR folder[MAX_PATH];
  if (!GetAdmnConConfigDir(folder, sizeof(folder))) {
    t_inputs.known = false;
    return kDbErrorNoConsole;
  }
  size_t length = 0;
  while (length < MAX_PATH && folder[length] != 0) ++length;
  if (length == MAX_PATH) {
    t_inputs.known = false;  // never hand out the old folder's connection after this
    return kDbErrorNoConsole;
  }
  std::u16string_view current(folder, length);
  char path[PATH_MAX];
  if (!port::ToHostPath(folder, path, sizeof(path) - sizeof(kDatabaseFileName))) {
    t_inputs.known = false;
    return kDbErrorNoConsole;
  }
  std::string server;
  bool onServer = false;
#ifdef ROSTER_HAVE_POSTGRES
  if (DWORD error = ReadPgConnInfo(path, &onServer, &server)) {
    t_inputs.known = false;
    return error;
  }
  // The folder is the console's whichever store holds its clients.
  struct stat folderStat;
  if (onServer && (stat(path, &folderStat) != 0 || !S_ISDIR(folderStat.st_mode))) {
    t_inputs.known = false;
    return kDbErrorNoConsole;
  }
#endif

  if (slot.backend != nullptr && slot.generation == generation && slot.folder == current &&
      slot.onServer == onServer && slot.server == server) {
    *backend = slot.backend.get();
    return 0;
  }
  // A connection inherited through fork is closed like any other. SQLite
  // keeps one lock record per file and process: while the inherited one is
  // open, the child's new connection takes none of its locks for real, and
  // another process's last close can then remove the WAL under the child.
  // The close cannot harm the parent: while its connection is open it holds
  // its shared lock, so the child's close neither checkpoints nor removes.
  slot.backend.reset();

  std::unique_ptr<Backend> opened;
#ifdef ROSTER_HAVE_POSTGRES
  if (onServer) {
    if (DWORD error = OpenPgBackend(server, &opened)) return error;
  }
#endif
  if (opened == nullptr) {
    std::strcat(path, kDatabaseFileName);
    if (DWORD error = OpenSqliteBackend(path, &opened)) return error;
  }
  slot.folder.assign(current);
  slot.onServer = onServer;
  slot.server = server;
  slot.generation = generation;
  slot.backend = std::move(opened);
  *backend = slot.backend.get();
  return 0;
}

}  // namespace clientdb
