// Advisory locks between processes: flock(2) on a lock file. A lock is the
// descriptor of its own open of the file, so holders in one process exclude
// each other as holders in two processes do, and closing it gives it back.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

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

namespace port {
namespace {

constexpr size_t kCounterBytes = 16;  // instance, generation: little-endian

uint64_t Le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void PutLe64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// A lock file shorter than the counter (new, or never raised) has none yet.
int ReadCounterBytes(int lock, LockCounter* counter) {
  unsigned char bytes[kCounterBytes] = {};
  ssize_t n;
  do {
    n = ::pread(lock, bytes, sizeof(bytes), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  if (static_cast<size_t>(n) < sizeof(bytes)) {
    *counter = LockCounter{0, 0};
    return 0;
  }
  *counter = LockCounter{Le64(bytes), Le64(bytes + 8)};
  return 0;
}

uint64_t NewInstance() {
  uint64_t v = 0;
  while (v == 0) {
    if (::getrandom(&v, sizeof(v), 0) != static_cast<ssize_t>(sizeof(v))) {
      // No random source: the time and the process still tell two lock
      // files apart.
      timespec ts = {};
      ::clock_gettime(CLOCK_REALTIME, &ts);
      v = static_cast<uint64_t>(ts.tv_sec) * 1000000007u ^ static_cast<uint64_t>(ts.tv_nsec) ^
          static_cast<uint64_t>(::getpid()) << 40;
    }
  }
  return v;
}

int WriteCounterBytes(int lock, const LockCounter& now) {
  unsigned char bytes[kCounterBytes];
  PutLe64(bytes, now.instance);
  PutLe64(bytes + 8, now.generation);
  ssize_t n;
  do {
    n = ::pwrite(lock, bytes, sizeof(bytes), 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof(bytes))) {
    SetLastErrorFromErrno(n < 0 ? errno : ENOSPC);
    return -1;
  }
  return 0;
}

}  // namespace

int ReadLockCounter(int lock, LockCounter* counter) { return ReadCounterBytes(lock, counter); }

int StartLockCounter(int lock, LockCounter* counter) {
  LockCounter now = {};
  if (ReadCounterBytes(lock, &now) != 0) return -1;
  if (now.instance == 0) {
    now = LockCounter{NewInstance(), 0};
    // Not writable for us: still no counter.
    if (WriteCounterBytes(lock, now) != 0) now = LockCounter{0, 0};
  }
  *counter = now;
  return 0;
}

int RaiseLockCounter(int lock, LockCounter* counter) {
  LockCounter now = {};
  if (ReadCounterBytes(lock, &now) != 0) return -1;
  if (now.instance == 0) now = LockCounter{NewInstance(), 0};
  ++now.generation;
  if (WriteCounterBytes(lock, now) != 0) return -1;
  *counter = now;
  return 0;
}

int StampOf(int fd, FileStamp* stamp) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  *stamp = FileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                     static_cast<int64_t>(st.st_size),
                     static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  return 0;
}

}  // namespace port
