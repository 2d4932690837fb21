// Advisory locks between processes: flock(2) on a lock file. A lock is the
// descriptor of its own open of the file, so holders in one process exclude
// each other as holders in two processes do, and closing it gives it back.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fault.h"
#include "platform/host_path.h"
#include "platform/port.h"

namespace port {
namespace {

constexpr mode_t kLockFileMode = 0644;

// Never through a link left in its place: the lock file is ours.
int OpenLockFile(const char* path) {
  int fd;
  do {
    fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLockFileMode);
  } while (fd < 0 && errno == EINTR);
  // One that exists but is not writable for us still takes a lock.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    do {
      fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
  }
  return fd;
}

}  // namespace

int LockFile(const WCHAR* path, LockMode mode) {
  if (internal::FaultHit(Op::kLockFile)) return -1;
  internal::HostPath host(path);
  if (!host.ok()) return -1;
  const int fd = OpenLockFile(host.c_str());
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  const int operation = mode == LockMode::kExclusive ? LOCK_EX : LOCK_SH;
  int r;
  do {
    r = ::flock(fd, operation);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    const int err = errno;
    ::close(fd);
    SetLastErrorFromErrno(err);
    return -1;
  }
  return fd;
}

void UnlockFile(int lock) {
  if (lock >= 0) ::close(lock);
}

}  // namespace port
