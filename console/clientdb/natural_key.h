// The key by which computer names sort "naturally": SEED-PC-2 before
// SEED-PC-10. Both backends store it beside the name and order by its bytes,
// so that the two agree and the order can be read from an index.
#ifndef ROSTER_CONSOLE_CLIENTDB_NATURAL_KEY_H_
#define ROSTER_CONSOLE_CLIENTDB_NATURAL_KEY_H_

#include <string>
#include <string_view>

namespace clientdb {

// From a stored text (text_key.h) with A to Z folded: every byte as it is,
// except that a run of ASCII digits becomes '0', its length without leading
// zeros (two bytes, high first) and those digits. Runs then compare as
// numbers, in the place a digit has among the other characters; numbers
// that differ only in leading zeros tie.
std::string NaturalKey(std::string_view folded);

// The same from a stored text that is not folded yet.
std::string NaturalKeyOfText(std::string_view text);

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_NATURAL_KEY_H_
