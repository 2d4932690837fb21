/*
 * Appends entries to the server event log in the console's root folder and reads them back,
 * coordinating processes through flock on the log itself. A writer holds the exclusive lock from
 * before it looks at the file's size until its bytes are synced or cut off again; a reader holds
 * the shared lock until it returns. Both resolve the path afresh on each call and leave the line
 * format to event_line. Failures come back as error codes, not through the last error.
 */
#include "console/rptsvc/event_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "outside/conpaths.h"
#include "platform/port.h"

namespace rptsvc {
namespace {

// Closes the descriptor (and so drops its lock) on every path.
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

// Has to run before another call can change errno. In `return Errno()` the value is taken before
// the Fd destructor closes the file.
DWORD Errno() { return port::ErrorFromErrno(errno); }

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int LockRetrying(int fd, int op) {
  int rc;
  do {
    rc = ::flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// The folder's own entry for a log just created must reach the disk too.
void SyncFolderOf(const std::string& path) {
  // The slash is kept so that a log directly under `/` yields `/` and not an empty name. Failures
  // are ignored, as the entry itself is already written.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

DWORD WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EIO ? port::kErrorWriteFault : Errno();
    if (n == 0) return port::kErrorWriteFault;
    // write may take only part of the bytes; the loop goes on with the remainder.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

DWORD EventLogPath(std::string* path) {
  WCHAR root[MAX_PATH] = {};
  if (!GetAdmnConRootDir(root, sizeof root)) return port::GetLastError();
  char host[4096];
  if (!port::ToHostPath(root, host, sizeof host)) return port::GetLastError();
  *path = host;
  if (!path->empty() && path->back() != '/') path->push_back('/');
  *path += kEventLogName;
  return 0;
}

DWORD AppendLine(const std::string& line) {
  std::string path;
  if (DWORD error = EventLogPath(&path)) return error;
  bool created = false;
  // Tried without O_CREAT first, so that `created` tells whether the folder needs syncing as well.
  int raw = OpenRetrying(path.c_str(), O_RDWR | O_APPEND);
  if (raw < 0 && errno == ENOENT) {
    raw = OpenRetrying(path.c_str(), O_RDWR | O_APPEND | O_CREAT, 0644);
    created = raw >= 0;
  }
  if (raw < 0) return Errno();
  Fd fd(raw);
  if (LockRetrying(fd.get(), LOCK_EX) != 0) return Errno();
  // Taken under the lock, since this size both locates the last byte and is the length to return
  // to when the write fails.
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Errno();
  // A write that a crash cut off leaves a line without its end: start on a
  // line of our own so that this entry stays whole.
  std::string bytes;
  if (st.st_size > 0) {
    char last = '\n';
    if (::pread(fd.get(), &last, 1, st.st_size - 1) != 1) return Errno();
    if (last != '\n') bytes.push_back('\n');
  }
  bytes += line;
  if (DWORD error = WriteAll(fd.get(), bytes)) {
    // Removes a partly written entry, and the added line feed with it. The lock is still held, so
    // no other writer using it can have appended in between.
    if (::ftruncate(fd.get(), st.st_size) == 0) ::fsync(fd.get());
    return error;
  }
  if (::fdatasync(fd.get()) != 0) return errno == EIO ? port::kErrorWriteFault : Errno();
  if (created) SyncFolderOf(path);
  return 0;
}

// Adds to `entries` without clearing it, and only after the whole file has been read, so a read
// error leaves it unchanged.
DWORD ReadEntries(std::vector<EventEntry>* entries) {
  std::string path;
  if (DWORD error = EventLogPath(&path)) return error;
  const int raw = OpenRetrying(path.c_str(), O_RDONLY);
  // A log that does not exist yet counts as an empty one.
  if (raw < 0) return errno == ENOENT ? 0 : Errno();
  Fd fd(raw);
  // Shared: a writer's entry is read whole or not at all.
  if (LockRetrying(fd.get(), LOCK_SH) != 0) return Errno();
  std::string text;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EIO ? port::kErrorReadFault : Errno();
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos) break;  // an entry still without its end
    // A line that does not decode is skipped, so one damaged entry does not hide those after it.
    if (std::optional<EventEntry> entry = DecodeEntry(rest.substr(0, end))) {
      entries->push_back(std::move(*entry));
    }
    rest.remove_prefix(end + 1);
  }
  return 0;
}

}  // namespace rptsvc
