// The write-back of the whole-table operations: a record read by position
// gets the operation's own fields, applied to the record as it is under the
// exclusive guard, so that what another writer changed in between stays.
// (Written back by name, every write would land on the first record of
// that name.)
#ifndef ROSTER_TABLE_WRITE_BACK_H_
#define ROSTER_TABLE_WRITE_BACK_H_

#include <functional>

#include "frame/frame.h"
#include "table/keyed_ops.h"

namespace roster {

enum class WriteBack {
  kWritten,
  kChanged,  // the record is gone (deleted, or its GUID, IP or name changed): traced
  kFailed,   // a step failed, traced
};

// The same record: GUID, IP address and computer name all unchanged (each
// up to its terminator, exact).
bool SameRecord(const CLIENTTABLEREC& a, const CLIENTTABLEREC& b);

// Resolves the path, then under the exclusive guard re-reads the record at
// `index`; when that is no longer the record `read` (a delete moved it),
// finds it among the counted records. `change` is applied to the record as
// re-read, and `part` of it is written back where it was found. Traces in
// the name of `call`: no progress lines; one level-1 line for the step that
// failed, or for a record that is gone.
WriteBack WriteBackAt(Call& call, DWORD index, const CLIENTTABLEREC& read,
                      const std::function<void(CLIENTTABLEREC&)>& change, const RecordPart& part);

// The number of records the table's header counts, read under the shared
// guard, for the loops of the whole-table operations. A missing table holds
// none. False, with its level-1 line traced in the name of `call`, when the
// table cannot be read.
bool CountedRecords(Call& call, DWORD* count);

}  // namespace roster

#endif  // ROSTER_TABLE_WRITE_BACK_H_
