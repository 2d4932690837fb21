// The write-back of the whole-table operations: a record read at a position
// goes back to that same position, and only while the record there still
// carries the computer name it was read with. (Written back by name, every
// write would land on the first record of that name.)
#ifndef ROSTER_TABLE_WRITE_BACK_H_
#define ROSTER_TABLE_WRITE_BACK_H_

#include "frame/frame.h"
#include "table/keyed_ops.h"

namespace roster {

enum class WriteBack {
  kWritten,
  kChanged,  // another writer moved or renamed the record: left alone, traced
  kFailed,   // a step failed, traced
};

// Resolves the path, then under the exclusive guard re-reads the record at
// `index` and writes `part` of `source` (a whole record's bytes) over it.
// Traces in the name of `call`: no progress lines; one level-1 line for the
// step that failed, or for a record that changed.
WriteBack WriteBackAt(Call& call, DWORD index, const WCHAR* nameReadWith,
                      const CLIENTTABLEREC& source, const RecordPart& part);

}  // namespace roster

#endif  // ROSTER_TABLE_WRITE_BACK_H_
