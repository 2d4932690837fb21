// An independent model of the merge, written from the record layout's byte
// ranges: what each byte of the merged record must be, given the stored
// record and the two reports. It shares no code or table with the library.
#ifndef ROSTER_TESTS_MERGE_RECORD_MODEL_H_
#define ROSTER_TESTS_MERGE_RECORD_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "roster/record.h"

namespace merge_model {

enum class Kind { kValue, kString, kBits, kKept };

struct Range {
  size_t offset;
  size_t width;
  Kind kind;
  uint64_t bits = 0;           // kBits: the defined bits
  const char* name = nullptr;  // kString: the field name in its message
};

// Every byte of the record exactly once, in merge order; kKept ranges are
// never merged.
const std::vector<Range>& Layout();

struct Expected {
  CLIENTTABLEREC record;
  bool statistics = false;  // a status change with 0x8 on either side
  bool osChanged = false;
  // The merge's own lines ("level:text") from its entry to its exit, for a
  // stored record and a write and statistics that succeed.
  std::vector<std::string> lines;
};

Expected Merge(const CLIENTTABLEREC& stored, const CLIENTTABLEREC& old, const CLIENTTABLEREC& now);

// Random triples: a stored record and two reports whose fields are equal or
// differ at random, each in several ways (a single byte, undefined bits
// only, the same string with another tail, a string that does not fit).
struct Triple {
  CLIENTTABLEREC stored;
  CLIENTTABLEREC old;
  CLIENTTABLEREC now;
};
Triple RandomTriple(std::mt19937_64& rng, const std::string& guid);

uint32_t Status(const CLIENTTABLEREC& rec);
uint64_t OfflineTasks(const CLIENTTABLEREC& rec);
std::u16string OSVersion(const CLIENTTABLEREC& rec);

}  // namespace merge_model

#endif  // ROSTER_TESTS_MERGE_RECORD_MODEL_H_
