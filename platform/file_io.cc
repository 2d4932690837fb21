// Descriptor-level file I/O with the run-time library's flag values. There
// is no text mode here: every descriptor is binary.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/fault.h"
#include "platform/host_path.h"
#include "platform/port.h"

namespace port {
namespace {

static_assert(sizeof(off_t) == 8, "64-bit file offsets (_FILE_OFFSET_BITS=64 on i386)");

struct FlagMapping {
  int windows;
  int host;
};

constexpr FlagMapping kOpenFlags[] = {
    {kOpenWriteOnly, O_WRONLY}, {kOpenReadWrite, O_RDWR}, {kOpenAppend, O_APPEND},
    {kOpenCreate, O_CREAT},     {kOpenTruncate, O_TRUNC}, {kOpenExclusive, O_EXCL},
    {kOpenBinary, 0},
};

// A new file is writable by its owner only when kPermWrite is asked for;
// without it, it is read-only (the descriptor that created it still writes).
constexpr mode_t kModeWritable = 0644;
constexpr mode_t kModeReadOnly = 0444;

// EIO has a direction here: a read fault or a write fault.
void SetIoError(int err, DWORD ioError) {
  if (err == EIO) {
    SetLastError(ioError);
  } else {
    SetLastErrorFromErrno(err);
  }
}

bool CountOk(const void* buffer, unsigned count) {
  if (count > static_cast<unsigned>(INT32_MAX) || (buffer == nullptr && count > 0)) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  return true;
}

}  // namespace

int Open(const WCHAR* path, int flags, int permission) {
  int known = 0;
  int hostFlags = O_CLOEXEC;
  for (const FlagMapping& m : kOpenFlags) {
    known |= m.windows;
    if ((flags & m.windows) != 0) hostFlags |= m.host;
  }
  if ((flags & ~known) != 0 || ((flags & kOpenWriteOnly) != 0 && (flags & kOpenReadWrite) != 0)) {
    SetLastError(kErrorInvalidParameter);
    return -1;
  }
  if (internal::FaultHit(Op::kOpen)) return -1;
  internal::HostPath host(path);
  if (!host.ok()) return -1;
  const mode_t mode = (permission & kPermWrite) != 0 ? kModeWritable : kModeReadOnly;
  int fd;
  do {
    fd = ::open(host.c_str(), hostFlags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  // A folder is not a file: Windows refuses to open one this way.
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    SetLastError(kErrorAccessDenied);
    return -1;
  }
  return fd;
}

int Read(int fd, void* buffer, unsigned count) {
  if (!CountOk(buffer, count)) return -1;
  if (internal::FaultHit(Op::kRead)) return -1;
  count = internal::TransferLimit(Op::kRead, count);
  ssize_t n;
  do {
    n = ::read(fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    SetIoError(errno, kErrorReadFault);
    return -1;
  }
  return static_cast<int>(n);
}

// Loops until every byte is written. An error after some bytes returns
// their count with the last error set to what stopped it.
int Write(int fd, const void* buffer, unsigned count) {
  if (!CountOk(buffer, count)) return -1;
  if (internal::FaultHit(Op::kWrite)) return -1;
  const unsigned limit = internal::TransferLimit(Op::kWrite, count);
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  unsigned done = 0;
  while (done < limit) {
    const ssize_t n = ::write(fd, bytes + done, limit - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetIoError(errno, kErrorWriteFault);
      return done > 0 ? static_cast<int>(done) : -1;
    }
    if (n == 0) {
      SetLastError(kErrorWriteFault);
      break;
    }
    done += static_cast<unsigned>(n);
  }
  return static_cast<int>(done);
}

int64_t Seek(int fd, int64_t offset, int origin) {
  int whence;
  switch (origin) {
    case kSeekSet:
      whence = SEEK_SET;
      break;
    case kSeekCur:
      whence = SEEK_CUR;
      break;
    case kSeekEnd:
      whence = SEEK_END;
      break;
    default:
      SetLastError(kErrorInvalidParameter);
      return -1;
  }
  if (internal::FaultHit(Op::kSeek)) return -1;
  const off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
  if (r < 0) {
    // With a valid origin, EINVAL means the offset would be negative.
    if (errno == EINVAL) {
      SetLastError(kErrorNegativeSeek);
    } else {
      SetLastErrorFromErrno(errno);
    }
    return -1;
  }
  return static_cast<int64_t>(r);
}

// An injected failure still closes the descriptor, as close(2) does on
// Linux whatever it reports, so that tests leak nothing.
int Close(int fd) {
  const bool fail = internal::FaultHit(Op::kClose);
  if (::close(fd) != 0 && errno != EINTR) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  return fail ? -1 : 0;
}

int Flush(int fd) {
  if (internal::FaultHit(Op::kFlush)) return -1;
  if (::fsync(fd) != 0) {
    SetIoError(errno, kErrorWriteFault);
    return -1;
  }
  return 0;
}

// Permission bits only (with set-id and sticky bits); owner and group stay.
int CopyAccessRights(int fromFd, int toFd) {
  if (internal::FaultHit(Op::kCopyAccessRights)) return -1;
  struct stat st;
  if (::fstat(fromFd, &st) != 0 || ::fchmod(toFd, st.st_mode & 07777) != 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  return 0;
}

}  // namespace port
