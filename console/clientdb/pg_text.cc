#include "console/clientdb/pg_text.h"

#include "console/clientdb/derived.h"

namespace clientdb {

namespace {

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

unsigned UnitAt(const unsigned char* bytes, size_t i) {
  return bytes[2 * i] | (static_cast<unsigned>(bytes[2 * i + 1]) << 8);
}

void AppendUtf8(unsigned code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

std::string PgGuidKey(std::string_view guid) {
  std::string key(guid);
  for (char& c : key) c = FoldAscii(c);
  return key;
}

std::string PgTextKey(const void* text, size_t units, bool fold) {
  const unsigned char* bytes = static_cast<const unsigned char*>(text);
  std::string key;
  key.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    unsigned unit = UnitAt(bytes, i);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
      const unsigned low = UnitAt(bytes, i + 1);
      if (low >= 0xDC00 && low < 0xE000) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    AppendUtf8(unit, &key);
  }
  if (fold) {
    for (char& c : key) c = FoldAscii(c);
  }
  return key;
}

std::string PgFieldKey(const BYTE* field, bool fold) {
  return PgTextKey(field, WideLength(field, CLIENT_NAME_CCH), fold);
}

}  // namespace clientdb
