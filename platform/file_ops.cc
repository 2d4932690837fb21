// File operations by name: existence test, removal, atomic replacement,
// attributes and the short-name query.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/fault.h"
#include "platform/host_path.h"
#include "platform/port.h"

namespace port {
namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// Windows deletes neither a folder nor a file whose read-only attribute is
// set; a file without its owner's write bit counts as read-only here.
bool Unlink(const char* path) {
  struct stat st;
  if (::lstat(path, &st) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  if (::unlink(path) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

}  // namespace

int Access(const WCHAR* path, int mode) {
  int hostMode;
  switch (mode) {
    case kAccessExists:
      hostMode = F_OK;
      break;
    case kAccessWrite:
      hostMode = W_OK;
      break;
    case kAccessRead:
      hostMode = R_OK;
      break;
    case kAccessReadWrite:
      hostMode = R_OK | W_OK;
      break;
    default:
      SetLastError(kErrorInvalidParameter);
      return -1;
  }
  if (internal::FaultHit(Op::kAccess)) return -1;
  internal::HostPath host(path);
  if (!host.ok()) return -1;
  if (::access(host.c_str(), hostMode) != 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  return 0;
}

int Remove(const WCHAR* path) {
  if (internal::FaultHit(Op::kRemove)) return -1;
  internal::HostPath host(path);
  if (!host.ok()) return -1;
  return Unlink(host.c_str()) ? 0 : -1;
}

// rename(2) puts `from` in the place of an existing `to` in one step.
int Replace(const WCHAR* from, const WCHAR* to) {
  if (internal::FaultHit(Op::kReplace)) return -1;
  internal::HostPath hostFrom(from);
  if (!hostFrom.ok()) return -1;
  internal::HostPath hostTo(to);
  if (!hostTo.ok()) return -1;
  if (std::rename(hostFrom.c_str(), hostTo.c_str()) != 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  return 0;
}

// The folder is the path up to its last separator ('/' or '\\'); a path
// without one lies in the current folder.
int FlushFolderOf(const WCHAR* path) {
  if (internal::FaultHit(Op::kFlushFolder)) return -1;
  internal::HostPath host(path);
  if (!host.ok()) return -1;
  const char* slash = std::strrchr(host.c_str(), '/');
  std::string folder =
      slash == nullptr ? std::string(".") : std::string(host.c_str(), slash - host.c_str() + 1);
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  const int r = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (r != 0) {
    SetLastError(err == EIO ? kErrorWriteFault : ErrorFromErrno(err));
    return -1;
  }
  return 0;
}

// The path comes back as the caller spelt it (backslashes included).
DWORD GetShortPathNameW(const WCHAR* longPath, WCHAR* shortPath, DWORD cchShort) {
  if (longPath == nullptr || (shortPath == nullptr && cchShort > 0)) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  if (internal::FaultHit(Op::kShortPath)) return 0;
  internal::HostPath host(longPath);
  if (!host.ok()) return 0;
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return 0;
  }
  DWORD length = 0;
  while (longPath[length] != 0) ++length;
  if (cchShort <= length) return length + 1;  // room needed, terminator included
  if (shortPath != longPath) {
    for (DWORD i = 0; i < length; ++i) shortPath[i] = longPath[i];
  }
  shortPath[length] = 0;
  return length;
}

// Read-only takes every write bit away; any other attribute set (normal
// among them) makes the file writable by its owner. Other bits of the
// Windows attribute set have no meaning here. A symbolic link is changed
// itself, as on Windows, never its target: Linux gives a link no mode, so
// there is nothing to change. The change itself does not follow a link
// either, should one take the file's place after the lstat.
BOOL SetFileAttributesW(const WCHAR* path, DWORD attributes) {
  if (internal::FaultHit(Op::kSetFileAttributes)) return 0;
  internal::HostPath host(path);
  if (!host.ok()) return 0;
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return 0;
  }
  if (S_ISLNK(st.st_mode)) return 1;
  mode_t mode = st.st_mode & 07777;
  mode = (attributes & kFileAttributeReadOnly) != 0 ? (mode & ~kWriteBits) : (mode | S_IWUSR);
  if (::fchmodat(AT_FDCWD, host.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == EOPNOTSUPP) return 1;  // a link took its place: nothing to change
    SetLastErrorFromErrno(errno);
    return 0;
  }
  return 1;
}

BOOL DeleteFileW(const WCHAR* path) {
  if (internal::FaultHit(Op::kDeleteFile)) return 0;
  internal::HostPath host(path);
  if (!host.ok()) return 0;
  return Unlink(host.c_str()) ? 1 : 0;
}

}  // namespace port
