/*
 * Opens, closes and names the files behind the client table. A TableFd owns at most one
 * descriptor: Open drops the one it holds before taking another, and Close puts -1 back, which
 * lets the destructor run after an explicit Close. TableLockPath works out the lock file's path
 * from the table's, so holders that pass the same table path meet at the same lock.
 */
#include "table/table_io.h"

#include "table/table_file.h"

namespace roster {
namespace {

constexpr int kReadFlags = port::kOpenBinary;
constexpr int kUpdateFlags = port::kOpenBinary | port::kOpenReadWrite;
constexpr int kCreateFlags = port::kOpenBinary | port::kOpenCreate | port::kOpenReadWrite;
constexpr int kCreateNewFlags = kCreateFlags | port::kOpenExclusive;

}  // namespace

bool TableFileExists(const WCHAR* path) { return port::Access(path, port::kAccessExists) == 0; }

TableLockPath::TableLockPath(const WCHAR* tablePath) {
  path[0] = 0;
  size_t folder = 0;  // the length up to and including the last separator
  for (size_t i = 0; i < MAX_PATH && tablePath[i] != 0; ++i) {
    if (tablePath[i] == u'\\' || tablePath[i] == u'/') folder = i + 1;
  }
  if (port::StringCchCopyW(path, MAX_PATH, tablePath) != port::kSOk) {
    path[0] = 0;
    return;
  }
  path[folder] = 0;
  if (port::StringCchCatW(path, MAX_PATH, kLockFileName) != port::kSOk) path[0] = 0;
}

bool TableFd::Open(const WCHAR* path, OpenMode mode) {
  Close();
  switch (mode) {
    case OpenMode::kRead:
      fd_ = port::Open(path, kReadFlags);
      break;
    case OpenMode::kUpdate:
      fd_ = port::Open(path, kUpdateFlags);
      break;
    case OpenMode::kCreate:
      fd_ = port::Open(path, kCreateFlags, port::kPermWrite);
      break;
    case OpenMode::kCreateNew:
      fd_ = port::Open(path, kCreateNewFlags, port::kPermWrite);
      break;
  }
  return fd_ >= 0;
}

void TableFd::Close() {
  if (fd_ >= 0) {
    // Keep the error of the step that failed for its trace line.
    const DWORD saved = port::GetLastError();
    port::Close(fd_);
    port::SetLastError(saved);
    fd_ = -1;
  }
}

}  // namespace roster
