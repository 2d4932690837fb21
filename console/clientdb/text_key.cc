/*
 * Converts UTF-16 text to UTF-8 keys and back. Unpaired surrogates are encoded as three bytes of
 * their own and accepted again when decoding, so text survives the round trip unit for unit, given
 * enough room. Lengths are explicit on both sides: zero units are ordinary content and no
 * terminator is written.
 */
#include "console/clientdb/text_key.h"

namespace clientdb {

namespace {

bool IsLead(uint32_t u) { return u >= 0xD800 && u < 0xDC00; }
bool IsTrail(uint32_t u) { return u >= 0xDC00 && u < 0xE000; }

// Built byte by byte, low byte first, so the text may start at an unaligned address.
uint32_t UnitAt(const unsigned char* bytes, size_t i) {
  return static_cast<uint32_t>(bytes[2 * i]) | static_cast<uint32_t>(bytes[2 * i + 1]) << 8;
}

constexpr WCHAR kReplacement = 0xFFFD;

}  // namespace

size_t EncodeTextKey(const void* text, size_t units, char* out) {
  const unsigned char* bytes = static_cast<const unsigned char*>(text);
  unsigned char* o = reinterpret_cast<unsigned char*>(out);
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = UnitAt(bytes, i);
    if (IsLead(c) && i + 1 < units && IsTrail(UnitAt(bytes, i + 1))) {
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (UnitAt(bytes, i + 1) - 0xDC00);
      ++i;
      *o++ = static_cast<unsigned char>(0xF0 | c >> 18);
      *o++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (c < 0x80) {
      *o++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
      *o++ = static_cast<unsigned char>(0xC0 | c >> 6);
      *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
      *o++ = static_cast<unsigned char>(0xE0 | c >> 12);
      *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
  }
  return static_cast<size_t>(o - reinterpret_cast<unsigned char*>(out));
}

std::string TextKey(std::u16string_view text) {
  // Sized for the longest possible key first, then cut to the bytes actually written.
  std::string key(text.size() * kTextKeyBytesPerUnit, '\0');
  key.resize(EncodeTextKey(text.data(), text.size(), key.data()));
  return key;
}

size_t DecodeTextKey(const unsigned char* bytes, size_t size, WCHAR* out, size_t capacity) {
  size_t n = 0;
  size_t i = 0;
  auto put = [&](uint32_t unit) {
    // Checked again here because a surrogate pair puts two units after the loop has made sure of
    // room for only one.
    if (n < capacity) out[n++] = static_cast<WCHAR>(unit);
  };
  while (i < size && n < capacity) {
    const uint32_t b = bytes[i];
    size_t length = b < 0x80           ? 1
                    : (b >> 5) == 0x6  ? 2
                    : (b >> 4) == 0xE  ? 3
                    : (b >> 3) == 0x1E ? 4
                                       : 0;
    static constexpr uint32_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    // The least value each length may carry: C0 80 decodes to 0, below 0x80, and is refused.
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    uint32_t c = length == 0 ? 0 : b & kLeadMask[length];
    bool ok = length != 0 && i + length <= size;
    for (size_t k = 1; ok && k < length; ++k) {
      ok = (bytes[i + k] & 0xC0) == 0x80;
      c = c << 6 | (bytes[i + k] & 0x3F);
    }
    // Overlong forms and values past U+10FFFF are nobody's spelling.
    ok = ok && c >= kSmallest[length] && c <= 0x10FFFF;
    if (!ok) {
      put(kReplacement);
      // Skips one byte, not the claimed length, so E2 41 still yields the A after one replacement.
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put(c);
    }
    i += length;
  }
  return n;
}

}  // namespace clientdb
