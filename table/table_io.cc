#include "table/table_io.h"

namespace roster {
namespace {

constexpr int kReadFlags = port::kOpenBinary;
constexpr int kUpdateFlags = port::kOpenBinary | port::kOpenReadWrite;
constexpr int kCreateFlags = port::kOpenBinary | port::kOpenCreate | port::kOpenReadWrite;

}  // namespace

bool TableFileExists(const WCHAR* path) { return port::Access(path, port::kAccessExists) == 0; }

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
