// One atomic step in the client database: a read-modify-write of a stored
// record, begun before the read and ended after the write, so that it
// serialises with every other such step in this and other processes. The
// database nests brackets per thread: a step inside another one joins it.
#ifndef ROSTER_STORE_BRACKET_H_
#define ROSTER_STORE_BRACKET_H_

#include "outside/clientdb.h"

namespace roster::store {

enum class BracketKind {
  kWrite,  // takes the write lock: a read-modify-write
  kRead,   // one snapshot for several reads; waits for nobody
};

class DbBracket {
 public:
  explicit DbBracket(BracketKind kind = BracketKind::kWrite) {
    begun_ = (kind == BracketKind::kRead ? DBBeginReadTransaction(&error_)
                                         : DBBeginTransaction(&error_)) != 0;
  }
  // Rolled back unless committed: a step that failed half way leaves nothing.
  ~DbBracket() {
    if (!begun_) return;
    DWORD ignored = 0;
    DBEndTransaction(0, &ignored);
  }
  DbBracket(const DbBracket&) = delete;
  DbBracket& operator=(const DbBracket&) = delete;

  bool begun() const { return begun_; }
  // Why the begin or the commit failed.
  DWORD error() const { return error_; }
  // False, with error() set, when the commit failed (nothing was kept then).
  bool Commit() {
    begun_ = false;
    return DBEndTransaction(1, &error_) != 0;
  }

 private:
  bool begun_ = false;
  DWORD error_ = 0;
};

inline constexpr const char* kBeginFailedText = "DBBeginTransaction failed. Error = (%lu)";
inline constexpr const char* kBeginReadFailedText = "DBBeginReadTransaction failed. Error = (%lu)";
inline constexpr const char* kEndFailedText = "DBEndTransaction failed. Error = (%lu)";

}  // namespace roster::store

#endif  // ROSTER_STORE_BRACKET_H_
