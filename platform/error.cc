// The last-error value: one per thread for every module of the process,
// which is why it lives here and nowhere else.
#include <cerrno>

#include "platform/port.h"

namespace port {
namespace {

thread_local DWORD t_lastError = kErrorSuccess;

struct ErrnoMapping {
  int err;
  DWORD error;
};

// EIO has no direction here; Read and Write give 30 and 29 themselves.
constexpr ErrnoMapping kErrnoMap[] = {
    {0, kErrorSuccess},
    {ENOENT, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},
    {EMFILE, kErrorTooManyOpenFiles},
    {ENFILE, kErrorTooManyOpenFiles},
    {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    {EROFS, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},
    {EBADF, kErrorInvalidHandle},
    {ENOMEM, kErrorNotEnoughMemory},
    {EXDEV, kErrorNotSameDevice},
    {ETXTBSY, kErrorSharingViolation},
    {EEXIST, kErrorFileExists},
    {EINVAL, kErrorInvalidParameter},
    {ESPIPE, kErrorInvalidParameter},
    {ENOSPC, kErrorDiskFull},
    {EDQUOT, kErrorDiskFull},
    {ENAMETOOLONG, kErrorFilenameExcedRange},
    {ENOTEMPTY, kErrorDirNotEmpty},
    {EBUSY, kErrorBusy},
    {EFBIG, kErrorFileTooLarge},
    {EIO, kErrorIoDevice},
    {ELOOP, kErrorCantResolveFilename},
};

}  // namespace

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD error) { t_lastError = error; }

// Anything not in the table is a general failure (31).
DWORD ErrorFromErrno(int err) {
  for (const ErrnoMapping& m : kErrnoMap) {
    if (m.err == err) return m.error;
  }
  return kErrorGenFailure;
}

void SetLastErrorFromErrno(int err) { t_lastError = ErrorFromErrno(err); }

}  // namespace port
