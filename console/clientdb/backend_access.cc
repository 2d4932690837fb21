// Which backend serves the calling thread: one connection per thread, kept
// between calls and bound to the database file it opened.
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
#include "console/clientdb/sqlite_backend.h"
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
  std::string cwd;        // the working folder a relative folder was resolved in
  bool relative = false;  // the configuration folder is relative
  std::chrono::steady_clock::time_point checked;  // when the file was last looked at
  unsigned generation = 0;
  std::unique_ptr<Backend> backend;
};

thread_local ThreadBackend t_backend;

// What the console paths library resolves the configuration folder from
// (console/conpaths/README.md). While these hold what they held at the last
// resolution, the folder is the same and the library is not asked again:
// asking costs more than the lookups it precedes.
constexpr const char* kFolderInputs[] = {"ROSTER_CONFIG_DIR", "ROSTER_CONSOLE_ROOT"};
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
// removal) is no longer the one a connection holds.
bool StillTheFile(const ThreadBackend& slot) {
  struct stat now;
  return stat(slot.path.c_str(), &now) == 0 && now.st_dev == slot.device &&
         now.st_ino == slot.inode;
}

// Looking costs a stat, more than a lookup by key costs: a thread looks
// again only when its last look is older than this, so that the calls of
// one request (a merge makes six) pay for one.
constexpr auto kFileCheckInterval = std::chrono::milliseconds(1);

bool StillTheFileLately(ThreadBackend& slot) {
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
  const bool samePath = held && slot.path == path;
  if (samePath && StillTheFile(slot)) {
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

  std::unique_ptr<Backend> opened;
  if (DWORD error = OpenSqliteBackend(path, &opened)) return error;
  struct stat identity;
  if (stat(path.c_str(), &identity) != 0) return kDbErrorNoConsole;
  slot.path = path;
  slot.device = identity.st_dev;
  slot.inode = identity.st_ino;
  slot.relative = relative;
  slot.cwd = cwd;
  slot.checked = std::chrono::steady_clock::now();
  slot.generation = generation;
  slot.backend = std::move(opened);
  *backend = slot.backend.get();
  return 0;
}

}  // namespace clientdb
