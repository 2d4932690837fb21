#include "console/rptsvc/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/port.h"

namespace rptsvc {
namespace {

// Rotations seen while opening before giving up: each needs a writer to
// fill a whole log, so more than a few in a row means something else keeps
// replacing the file.
constexpr int kOpenAttempts = 64;

// Never through a link; O_NONBLOCK so that a pipe put in the log's place
// cannot hold the open (regular files ignore it).
int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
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

// A log is ours to read and write only as a regular file of this user or
// root: anything else was put there by someone else.
DWORD CheckFile(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return port::kErrorAccessDenied;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return port::kErrorAccessDenied;
  return 0;
}

}  // namespace

uint64_t EventLogMaxBytes() {
  const char* text = std::getenv(kEventLogMaxBytesVar);
  if (text == nullptr || *text < '0' || *text > '9') return kDefaultEventLogMaxBytes;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*end != '\0' || errno == ERANGE) return kDefaultEventLogMaxBytes;
  return value;
}

std::string GenerationPath(const std::string& path, int generation) {
  return generation == 0 ? path : path + "." + std::to_string(generation);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    Reset(other.fd_);
    other.fd_ = -1;
  }
  return *this;
}

void Fd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

DWORD ErrnoError() { return port::ErrorFromErrno(errno); }

DWORD OpenLogFile(const std::string& path, int flags, Fd* fd, struct stat* st) {
  const int raw = OpenRetrying(path.c_str(), flags);
  if (raw < 0) return ErrnoError();
  Fd opened(raw);
  if (::fstat(opened.get(), st) != 0) return ErrnoError();
  if (DWORD error = CheckFile(*st)) return error;
  *fd = std::move(opened);
  return 0;
}

DWORD LockCurrentLog(const std::string& path, int flags, int op, bool create, Fd* fd,
                     struct stat* st, bool* created) {
  if (created != nullptr) *created = false;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    Fd opened;
    DWORD error = OpenLogFile(path, flags, &opened, st);
    bool made = false;
    if (error == port::kErrorFileNotFound || error == port::kErrorPathNotFound) {
      if (!create || error == port::kErrorPathNotFound) return error;
      const int raw = OpenRetrying(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
      if (raw < 0 && errno == EEXIST) continue;  // another writer made it first
      if (raw < 0) return ErrnoError();
      opened.Reset(raw);
      if (::fstat(opened.get(), st) != 0) return ErrnoError();
      made = true;
    } else if (error != 0) {
      return error;
    }
    if (LockRetrying(opened.get(), op) != 0) return ErrnoError();
    // Under the lock no one rotates this file away: it is the current log
    // when the path still names it.
    struct stat named;
    if (::lstat(path.c_str(), &named) != 0) {
      if (errno == ENOENT) continue;
      return ErrnoError();
    }
    if (named.st_dev != st->st_dev || named.st_ino != st->st_ino) continue;
    if (::fstat(opened.get(), st) != 0) return ErrnoError();  // its size under the lock
    *fd = std::move(opened);
    if (created != nullptr) *created = made;
    return 0;
  }
  return port::kErrorSharingViolation;
}

void SyncFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace rptsvc
