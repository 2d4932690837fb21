// The merge's field table: one row per merged field of CLIENTTABLEREC, in
// merge order. The merge walks it; nothing else decides which bytes a report
// may change. Every byte not named by a row (the GUID, the reserved regions)
// and every bit outside a row's defined bits keeps its stored value.
#ifndef ROSTER_MERGE_FIELD_TABLE_H_
#define ROSTER_MERGE_FIELD_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "roster/record.h"

namespace roster::merge {

// In the record's own order, as the database names them too; the merge
// walks them agent, AV, OS.
enum class SubRecord : uint8_t { kAgent, kOS, kAV };

enum class Rule : uint8_t {
  kValue,   // V: a difference anywhere copies the full width
  kString,  // S: a UTF-16 string, copied bounded to the field
  kBits,    // B: each defined bit that differs takes the new value
};

// What a row does beyond its rule.
enum class Marker : uint8_t {
  kNone,
  kStatus,       // sets the statistics flag; the three status lines follow it
  kOfflineTask,  // lines for the by-GUID task bits as each one is merged
  kOSVersion,    // sets the OS-changed flag
};

struct FieldRow {
  SubRecord sub;
  uint16_t offset;  // in the record
  uint16_t width;   // bytes of one element
  uint8_t count;    // elements merged one by one; 1 but for the agent entries
  Rule rule;
  uint64_t bits;     // B: the defined bits
  const char* text;  // S: traced at level 1 when the new string does not fit
  Marker marker;
};

// The level-8 lines of the pending offline task bits that the console raises
// by GUID; each shows the whole 64-bit value right after the bit is merged.
struct TaskBitText {
  unsigned bit;
  const char* set;
  const char* cleared;
};

inline constexpr size_t kStringCch = CLIENT_NAME_CCH;  // copy capacity, terminator included

std::span<const FieldRow> FieldTable();
std::span<const TaskBitText> OfflineTaskTexts();

}  // namespace roster::merge

#endif  // ROSTER_MERGE_FIELD_TABLE_H_
