// The walk over the field table: the three rules applied to one sub-record
// of the working copy, with the traces and flags that rows carry.
#ifndef ROSTER_MERGE_FIELD_MERGE_H_
#define ROSTER_MERGE_FIELD_MERGE_H_

#include "frame/frame.h"
#include "merge/field_table.h"
#include "roster/record.h"

namespace roster::merge {

struct MergeFlags {
  bool statistics = false;  // dwStatus changed while bit 0x8 was set on either side
  bool osChanged = false;   // wszOSVersion differs between the two reports
};

// Applies the rows of `sub`, in table order, comparing `old` with `now` and
// writing into `into`. `old` and `now` are only read.
void MergeSubRecord(Call& call, SubRecord sub, const CLIENTTABLEREC& old, const CLIENTTABLEREC& now,
                    CLIENTTABLEREC& into, MergeFlags& flags);

}  // namespace roster::merge

#endif  // ROSTER_MERGE_FIELD_MERGE_H_
