// The form in which the store keeps UTF-16 texts (OS versions, computer and
// domain names) in its TEXT columns: every unit sequence, unpaired
// surrogates included, has exactly one spelling, so that two texts are equal
// in the store exactly when their units are. A surrogate pair is written as
// the UTF-8 of its code point, any other unit as the UTF-8 form of its value
// (an unpaired surrogate as three bytes). Valid UTF-16 comes out as plain
// UTF-8, so SQLite's NOCASE still folds exactly the letters A to Z and
// ORDER BY sorts by code point.
#ifndef ROSTER_CONSOLE_CLIENTDB_TEXT_KEY_H_
#define ROSTER_CONSOLE_CLIENTDB_TEXT_KEY_H_

#include <cstddef>
#include <string>

#include "roster/wintypes.h"

namespace clientdb {

// Longest encoding of one unit.
inline constexpr size_t kTextKeyBytesPerUnit = 3;

// Encodes `units` UTF-16 units read byte-wise from `text` (may be
// unaligned) into `out`, which holds units * kTextKeyBytesPerUnit bytes.
// Returns the bytes written.
size_t EncodeTextKey(const void* text, size_t units, char* out);
std::string TextKey(std::u16string_view text);

// The units of a stored text, into `out` of `capacity` units. A byte that
// is no part of a well-formed sequence becomes U+FFFD. Returns the units
// written (at most capacity).
size_t DecodeTextKey(const unsigned char* bytes, size_t size, WCHAR* out, size_t capacity);

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_TEXT_KEY_H_
