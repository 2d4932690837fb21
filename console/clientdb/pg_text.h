// How the PostgreSQL backend keys its texts (bytea columns). GUIDs: their
// bytes with the letters A to Z folded, as SQLite's NOCASE compares them.
// UTF-16 texts: one spelling per unit sequence (a surrogate pair as the
// UTF-8 of its code point, every other unit, an unpaired surrogate too, as
// the UTF-8 form of its value), so that two texts are equal exactly when
// their units are and bytea order is code point order (text_key.h, as the
// SQLite store keeps them); computer and domain names with A to Z folded.
#ifndef ROSTER_CONSOLE_CLIENTDB_PG_TEXT_H_
#define ROSTER_CONSOLE_CLIENTDB_PG_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "roster/wintypes.h"

namespace clientdb {

std::string PgGuidKey(std::string_view guid);

// `units` UTF-16 units read byte-wise from `text` (may be unaligned).
std::string PgTextKey(const void* text, size_t units, bool fold);
inline std::string PgTextKey(std::u16string_view text, bool fold) {
  return PgTextKey(text.data(), text.size(), fold);
}

// A 260-unit field of a record, up to its terminator (the whole field
// without one).
std::string PgFieldKey(const BYTE* field, bool fold);

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_PG_TEXT_H_
