// A damaged roster.dat: what its length says beside what its header says,
// and a repair that writes a consistent table from the whole records.
#ifndef ROSTER_TOOLS_ROSTERCTL_TABLE_REPAIR_H_
#define ROSTER_TOOLS_ROSTERCTL_TABLE_REPAIR_H_

#include <cstdint>
#include <string>

#include "roster/record.h"
#include "tools/rosterctl/context.h"

namespace rosterctl {

struct TableShape {
  bool exists = false;
  uint64_t length = 0;
  DWORD headerCount = 0;
  uint64_t wholeRecords = 0;  // by the length
  uint64_t partialBytes = 0;  // behind the last whole record
  bool agrees() const { return wholeRecords == headerCount && partialBytes == 0; }
};

// The computer name as the table's name lookup compares it (ASCII letters
// in either case).
std::u16string FoldedName(const CLIENTTABLEREC& rec);

// Fails when the file is there but is no client table (short, bad magic).
TableShape InspectTable(const std::string& path);

// Reads whole record `index` from the file itself (for the records that the
// header does not count, which the library will not read).
bool ReadRecordDirect(const std::string& path, uint64_t index, CLIENTTABLEREC* rec);

// `rosterctl table repair`: under the table's exclusive lock (refused while
// another process holds it), the whole records go into a new roster.dat with
// the right count, keeping the first record of each IP and of each name; the
// damaged file stays beside it as roster.dat.damaged-<UTC time>.
void RepairTable(Context& ctx);

}  // namespace rosterctl

#endif  // ROSTER_TOOLS_ROSTERCTL_TABLE_REPAIR_H_
