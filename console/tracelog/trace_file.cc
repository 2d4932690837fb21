#include "console/tracelog/trace_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace tracelog {

namespace {

constexpr mode_t kTraceFileMode = 0644;
constexpr size_t kMaxPath = 4096;

// One writer at a time inside the process; O_APPEND keeps lines of other
// processes whole.
std::mutex& WriteMutex() {
  static std::mutex mutex;
  return mutex;
}

// Closes the descriptor, and so drops its lock, on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Someone else's file, or a device, a pipe or a folder put in its place,
// is not written to.
bool IsOurs(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_uid == ::geteuid() || st.st_uid == 0);
}

// Renames the file that `fd` holds to "<path>.1", when `path` still names
// it: the flock makes one process at a time decide, and a process that lost
// the race finds a new file at `path` and leaves it. A writer that opened
// the file just before the rename puts its line into "<path>.1".
void Rotate(int fd, const char* path) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return;  // another process is at it
  struct stat held;
  struct stat named;
  if (::fstat(fd, &held) != 0 || ::lstat(path, &named) != 0) return;
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return;
  char older[kMaxPath + 2];
  const int n = std::snprintf(older, sizeof older, "%s.1", path);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof older) return;
  std::rename(path, older);
}

}  // namespace

// The file is opened per line, not kept open: a trace file that is moved
// away or removed is started anew at the next line. POSIX calls, not the
// platform layer's, so that faults injected there never hit the trace.
void AppendLine(const TraceConfig& config, std::string_view line) {
  char path[kMaxPath];
  if (!TracePath(config, path, sizeof path)) return;
  std::lock_guard<std::mutex> lock(WriteMutex());
  // Never through a link; O_NONBLOCK so that a pipe in the file's place
  // cannot hold the caller.
  int raw;
  do {
    raw = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                 kTraceFileMode);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return;
  Fd fd(raw);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !IsOurs(st)) return;
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd.get(), data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (config.maxBytes != 0 && ::fstat(fd.get(), &st) == 0 &&
      static_cast<uint64_t>(st.st_size) >= config.maxBytes) {
    Rotate(fd.get(), path);
  }
}

}  // namespace tracelog
