// File operations by name: existence test, removal, atomic replacement,
// attributes and the short-name query.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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
// Windows attribute set have no meaning here.
BOOL SetFileAttributesW(const WCHAR* path, DWORD attributes) {
  if (internal::FaultHit(Op::kSetFileAttributes)) return 0;
  internal::HostPath host(path);
  if (!host.ok()) return 0;
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return 0;
  }
  mode_t mode = st.st_mode & 07777;
  mode = (attributes & kFileAttributeReadOnly) != 0 ? (mode & ~kWriteBits) : (mode | S_IWUSR);
  if (::chmod(host.c_str(), mode) != 0) {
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
