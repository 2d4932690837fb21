// The per-process index of key to first position in roster.dat (by IP and
// by computer name), so that a search answers without reading the file
// when nothing has changed since the index was made. It may answer only
// what a scan of the same file would answer, so it is trusted only for the
// table state it was made from: the same file (device, inode), size and
// modification time, and the same counter in roster.lck,
// which every writer raises under its exclusive hold (a timestamp alone
// misses an overwrite of the same size within one clock tick). Anything
// else, or any doubt, and the search scans as it always did; a scan that
// starts at the first record remakes the index from what it reads.
// ROSTER_TABLE_INDEX=off turns it off: every search is the plain scan.
#ifndef ROSTER_TABLE_KEY_INDEX_H_
#define ROSTER_TABLE_KEY_INDEX_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/port.h"
#include "roster/record.h"
#include "table/key.h"

namespace roster {

bool TableIndexEnabled();

struct KeyIndex;  // key_index.cc

// What an index was made from.
struct TableState {
  port::FileStamp file;
  port::LockCounter lock;
};

// One operation's use of the index, while it holds the table open under
// its hold. Not shared between threads: each operation makes its own.
class IndexUse {
 public:
  enum class Answer { kFound, kAbsent, kUnknown };

  // `counter` is the hold's: read by a reader, raised by a writer (whose
  // index then is the one made before the raise). Without a counter (no
  // lock file, or one nobody has raised yet), without a stamp, or with the
  // index off, the use answers nothing and keeps nothing.
  IndexUse(const WCHAR* path, int fd, const port::LockCounter& counter, bool writer)
      : IndexUse(path, nullptr, fd, counter, writer) {}
  // With the stamp of `fd` when the caller has just taken it.
  IndexUse(const WCHAR* path, const port::FileStamp* stamp, int fd,
           const port::LockCounter& counter, bool writer);
  ~IndexUse();
  IndexUse(const IndexUse&) = delete;
  IndexUse& operator=(const IndexUse&) = delete;

  // What a scan of the first `count` records from the first one would
  // answer: found (the first position holding the key), or the end of the
  // records. kUnknown when the index cannot say (it covers fewer records,
  // or a partial record lies within the count): the caller scans.
  // `shortFileEnds`: a file that ends on a whole record before the count
  // is an end too (the searches); the readers report it, and so must scan.
  Answer Find(const TableKey& key, DWORD count, int32_t* position, bool shortFileEnds = true) const;

  // The table's length as it was when the use began (under the hold, so
  // still so until the use's own writes); false when it is not known.
  bool KnownSize(int64_t* size) const {
    if (!usable_) return false;
    *size = state_.file.size;
    return true;
  }
  // The index can answer (Find may say found or absent).
  bool HasIndex() const { return index_ != nullptr; }

  // A scan from the first record reports every whole record it read, in
  // order from position 0, and then that it is done: the index is remade
  // from them (it covers exactly those records).
  void Scanned(int64_t position, const CAINFO& agent);
  void ScanDone();

  // A writer wrote a whole record or a part of one at `position`; `agent`
  // is the agent part now there when the write changed it (null when it
  // did not: OS or AV part, or only fields that are no key).
  void Wrote(int64_t position, const CAINFO* agent);
  // A writer's writes are all done (or it wrote nothing): the index, kept
  // up to date by Wrote, is valid for the table as it is now. Without
  // Commit a writer's use leaves no index behind.
  void Commit(int fd);
  // The answer Find gave did not hold (the record there has no such key):
  // nothing of this index is kept; a scan makes it anew.
  void Distrust();

 private:
  bool usable_ = false;  // a state to compare and keep
  bool writer_ = false;
  bool scanning_ = false;
  std::u16string path_;
  TableState state_ = {};
  std::shared_ptr<KeyIndex> index_;  // the valid index, or null
  std::shared_ptr<KeyIndex> fresh_;  // made by the scan under way
};

}  // namespace roster

#endif  // ROSTER_TABLE_KEY_INDEX_H_
