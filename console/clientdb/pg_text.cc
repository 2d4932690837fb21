/*
 * Builds the bytea keys of the PostgreSQL tables; a key matches a stored one only if both were
 * made with the same `fold`.
 */
#include "console/clientdb/pg_text.h"

#include "console/clientdb/derived.h"
#include "console/clientdb/text_key.h"

namespace clientdb {

namespace {

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string PgGuidKey(std::string_view guid) {
  std::string key(guid);
  for (char& c : key) c = FoldAscii(c);
  return key;
}

std::string PgTextKey(const void* text, size_t units, bool fold) {
  // Sized for the longest encoding, then cut to the length that EncodeTextKey returns.
  std::string key(units * kTextKeyBytesPerUnit, '\0');
  key.resize(EncodeTextKey(text, units, key.data()));
  // A to Z occur in the encoding only as themselves.
  if (fold) {
    for (char& c : key) c = FoldAscii(c);
  }
  return key;
}

std::string PgFieldKey(const BYTE* field, bool fold) {
  return PgTextKey(field, WideLength(field, CLIENT_NAME_CCH), fold);
}

}  // namespace clientdb
