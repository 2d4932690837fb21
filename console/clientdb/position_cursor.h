// Where the last range read of a connection ended: the position after it
// and the key (rowid, or seq on PostgreSQL) of its last client, with the
// store's change marks at that read. A read that starts at or after that
// position, while the marks are unchanged, skips from the key instead of
// counting every client before it; anything else counts them exactly.
#ifndef ROSTER_CONSOLE_CLIENTDB_POSITION_CURSOR_H_
#define ROSTER_CONSOLE_CLIENTDB_POSITION_CURSOR_H_

#include <cstdint>

#include "roster/wintypes.h"

namespace clientdb {

// What a store reads to tell that nothing changed the positions since.
struct ChangeMarks {
  int64_t external = 0;  // others' commits (SQLite data_version; PG change count)
  int64_t own = 0;       // this connection's changes (SQLite total_changes)
  bool operator==(const ChangeMarks&) const = default;
};

class PositionCursor {
 public:
  // Whether a read from `first` may start behind the cursor's key, and how
  // many clients behind it (then *skip): only forwards, and only while the
  // store's marks are still marks().
  bool Usable(DWORD first, int64_t* key, uint64_t* skip) const {
    if (!valid_ || first < next_) return false;
    *key = key_;
    *skip = first - next_;
    return true;
  }
  const ChangeMarks& marks() const { return marks_; }
  // After a read of `count` clients from `first`, the last with key `key`.
  void Advance(DWORD first, uint64_t count, int64_t key, const ChangeMarks& marks) {
    if (count == 0) return;  // nothing read: what was known still holds
    if (first + count > 0xFFFFFFFFull) {
      valid_ = false;
      return;
    }
    valid_ = true;
    next_ = static_cast<DWORD>(first + count);
    key_ = key;
    marks_ = marks;
  }
  void Forget() { valid_ = false; }

 private:
  bool valid_ = false;
  DWORD next_ = 0;
  int64_t key_ = 0;
  ChangeMarks marks_;
};

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_POSITION_CURSOR_H_
