// Descriptor-level access to the table file: the three open modes, the
// existence test, and a descriptor that is closed on every path.
#ifndef ROSTER_TABLE_TABLE_IO_H_
#define ROSTER_TABLE_TABLE_IO_H_

#include <cstdint>

#include "platform/port.h"
#include "roster/wintypes.h"

namespace roster {

enum class OpenMode {
  kRead,       // read only, the file must exist
  kUpdate,     // read and write, the file must exist
  kCreate,     // read and write, created when missing, never truncated
  kCreateNew,  // read and write, created here: fails (80) when the name exists,
               // a symbolic link included
};

// Only "exists" counts as existing; any other answer counts as missing.
bool TableFileExists(const WCHAR* path);

// The lock file beside a table: the table path with the lock file's name in
// place of its own. Empty when the path cannot hold it.
struct TableLockPath {
  explicit TableLockPath(const WCHAR* tablePath);
  WCHAR path[MAX_PATH];
};

// An open descriptor of a table file (or its temporary companion).
class TableFd {
 public:
  TableFd() = default;
  ~TableFd() { Close(); }
  TableFd(const TableFd&) = delete;
  TableFd& operator=(const TableFd&) = delete;

  // False with the last error set when the file cannot be opened.
  bool Open(const WCHAR* path, OpenMode mode);
  // Closes now rather than at the end of the scope; closing twice is harmless.
  void Close();
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// A seek that lands exactly where asked.
inline bool SeekTo(int fd, int64_t offset) {
  return port::Seek(fd, offset, port::kSeekSet) == offset;
}
// A write that transfers every byte.
inline bool WriteAll(int fd, const void* buffer, unsigned bytes) {
  return port::Write(fd, buffer, bytes) == static_cast<int>(bytes);
}

// Removes a file this call created unless the call keeps it. Declared before
// the descriptor of that file so that the file is closed first.
class RemoveOnExit {
 public:
  RemoveOnExit() = default;
  ~RemoveOnExit() {
    if (path_ != nullptr) port::Remove(path_);
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  void Arm(const WCHAR* path) { path_ = path; }
  void Disarm() { path_ = nullptr; }

 private:
  const WCHAR* path_ = nullptr;
};

}  // namespace roster

#endif  // ROSTER_TABLE_TABLE_IO_H_
