#include "console/rptsvc/event_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "console/rptsvc/log_file.h"
#include "outside/conpaths.h"
#include "platform/port.h"

namespace rptsvc {
namespace {

// A writer that other writers keep rotating away from gives up rotating and
// appends to whatever log it holds: the line matters more than the cap.
constexpr int kMaxRotations = 4;

DWORD WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EIO ? port::kErrorWriteFault : ErrnoError();
    if (n == 0) return port::kErrorWriteFault;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Where the log's last whole line ends: a writer stopped part-way (killed,
// or held at the file size limit) leaves a line without its line feed, and
// the exclusive lock says that no writer is still at it.
DWORD WholeLinesEnd(int fd, off_t size, off_t* end) {
  char block[4096];
  off_t at = size;
  while (at > 0) {
    const size_t n = static_cast<size_t>(at < off_t{sizeof block} ? at : off_t{sizeof block});
    const ssize_t got = ::pread(fd, block, n, at - static_cast<off_t>(n));
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(n)) return got < 0 ? ErrnoError() : port::kErrorReadFault;
    for (size_t k = n; k > 0; --k) {
      if (block[k - 1] == '\n') {
        *end = at - static_cast<off_t>(n) + static_cast<off_t>(k);
        return 0;
      }
    }
    at -= static_cast<off_t>(n);
  }
  *end = 0;
  return 0;
}

DWORD CutTornTail(int fd, struct stat* st) {
  if (st->st_size == 0) return 0;
  char last = '\n';
  if (::pread(fd, &last, 1, st->st_size - 1) != 1) return ErrnoError();
  if (last == '\n') return 0;
  off_t end = 0;
  if (DWORD error = WholeLinesEnd(fd, st->st_size, &end)) return error;
  if (::ftruncate(fd, end) != 0 || ::fdatasync(fd) != 0) return ErrnoError();
  st->st_size = end;
  return 0;
}

// Moves every generation one up, the oldest off the end, and the current
// log to generation 1. Called under the current log's exclusive lock, so
// that one writer at a time renames; a reader that holds the shared lock
// sees the generations as they stand.
bool Rotate(const std::string& path) {
  for (int g = kKeptGenerations - 1; g >= 1; --g) {
    const std::string from = GenerationPath(path, g);
    if (std::rename(from.c_str(), GenerationPath(path, g + 1).c_str()) != 0 && errno != ENOENT) {
      return false;
    }
  }
  return std::rename(path.c_str(), GenerationPath(path, 1).c_str()) == 0;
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
  if (line.size() > kMaxLineBytes) return port::kErrorInvalidParameter;
  std::string path;
  if (DWORD error = EventLogPath(&path)) return error;
  const uint64_t maxBytes = EventLogMaxBytes();
  for (int rotations = 0;; ++rotations) {
    Fd fd;
    struct stat st;
    bool created = false;
    if (DWORD error = LockCurrentLog(path, O_RDWR | O_APPEND, LOCK_EX, true, &fd, &st, &created)) {
      return error;
    }
    if (DWORD error = CutTornTail(fd.get(), &st)) return error;
    const auto size = static_cast<uint64_t>(st.st_size);
    if (maxBytes != 0 && size > 0 && size + line.size() > maxBytes && rotations < kMaxRotations &&
        Rotate(path)) {
      continue;  // the next pass creates the new current log
    }
    if (DWORD error = WriteAll(fd.get(), line)) {
      if (::ftruncate(fd.get(), st.st_size) == 0) ::fsync(fd.get());
      return error;
    }
    if (::fdatasync(fd.get()) != 0) return errno == EIO ? port::kErrorWriteFault : ErrnoError();
    if (created) SyncFolderOf(path);
    return 0;
  }
}

}  // namespace rptsvc
