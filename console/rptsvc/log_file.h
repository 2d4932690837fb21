// The server event log's files: the current log and its older generations,
// opened without following links and locked so that a rotation in another
// process is seen (README.md, "The server event log").
#ifndef ROSTER_CONSOLE_RPTSVC_LOG_FILE_H_
#define ROSTER_CONSOLE_RPTSVC_LOG_FILE_H_

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "roster/wintypes.h"

namespace rptsvc {

// Generations kept besides the current log: serverevents.log.1 (the newest
// of them) to serverevents.log.3.
inline constexpr int kKeptGenerations = 3;

inline constexpr const char* kEventLogMaxBytesVar = "ROSTER_EVENT_LOG_MAX_BYTES";
inline constexpr uint64_t kDefaultEventLogMaxBytes = uint64_t{64} << 20;

// The size at which the current log is rotated, from kEventLogMaxBytesVar
// (decimal bytes; 0: never); anything else leaves the default.
uint64_t EventLogMaxBytes();

// `path` for generation 0, `path`.N for generation N.
std::string GenerationPath(const std::string& path, int generation);

// A descriptor closed (and so unlocked) on every path.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

DWORD ErrnoError();

// Opens an existing log file: a link is not followed (1921), and a file that
// is not a regular file owned by this process's user or by root is refused
// (5). A missing file gives 2.
DWORD OpenLogFile(const std::string& path, int flags, Fd* fd, struct stat* st);

// Opens the current log and takes the flock `op` (LOCK_SH, LOCK_EX) on the
// file that `path` still names once the lock is held: a file rotated away in
// the meantime is let go and the path opened again. With `create` a missing
// log is created; without, a missing log gives 2. `*created` (may be null)
// tells whether this call created it.
DWORD LockCurrentLog(const std::string& path, int flags, int op, bool create, Fd* fd,
                     struct stat* st, bool* created);

// Makes the folder's entries for `path` durable.
void SyncFolderOf(const std::string& path);

}  // namespace rptsvc

#endif  // ROSTER_CONSOLE_RPTSVC_LOG_FILE_H_
