/*
 * Converts single characters between code points and their UTF-8 or UTF-16 units, and maps
 * Windows-1252 bytes to UTF-16. The decoders move the caller's index past what they consumed, at
 * least one unit, so a loop over damaged text still ends. They set the bad flag but don't clear
 * it, so one flag can cover a whole text. The encoders trust the caller for room in the output.
 */
#include "platform/unicode.h"

namespace port::internal {
namespace {

// Windows-1252 0x80-0x9F; the rest of the code page is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

}  // namespace

char16_t Cp1252ToUtf16(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kCp1252High[byte - 0x80];
  return byte;
}

// *i must be below n on entry, since the first unit is read unchecked.
char32_t NextUtf16(const char16_t* s, size_t n, size_t* i, bool* bad) {
  const char32_t u = s[(*i)++];
  if (IsHighSurrogate(u)) {
    // The second unit is consumed only if it completes the pair; otherwise the next call decodes
    // it by itself.
    if (*i < n && IsLowSurrogate(s[*i])) {
      const char32_t low = s[(*i)++];
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      return 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    }
    *bad = true;
    return kReplacementChar;
  }
  if (IsLowSurrogate(u)) {
    *bad = true;
    return kReplacementChar;
  }
  return u;
}

// Well-formed sequences as Unicode's table 3-7 lists them; the second
// byte's range depends on the first.
char32_t NextUtf8(const unsigned char* s, size_t n, size_t* i, bool* bad) {
  const unsigned char b0 = s[*i];
  if (b0 < 0x80) {
    ++*i;
    return b0;
  }
  size_t more = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    more = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    more = 2;
    cp = b0 & 0x0F;
    // After E0 a lower byte would be an overlong form; after ED a higher one would encode a
    // surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    more = 3;
    cp = b0 & 0x07;
    // F0 needs 90 or more to reach 0x10000, and F4 at most 8F to stay within 0x10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++*i;
    *bad = true;
    return kReplacementChar;
  }
  size_t k = 1;
  for (; k <= more; ++k) {
    if (*i + k >= n) break;
    const unsigned char b = s[*i + k];
    if (b < lo || b > hi) break;
    cp = (cp << 6) | (b & 0x3F);
    // Only the second byte has a narrowed range.
    lo = 0x80;
    hi = 0xBF;
  }
  // For E2 82 41 the loop breaks at k = 2, so two bytes are skipped and 41 is decoded next.
  if (k <= more) {
    *i += k;  // the maximal subpart becomes one replacement character
    *bad = true;
    return kReplacementChar;
  }
  *i += more + 1;
  return cp;
}

size_t EncodeUtf8(char32_t cp, char* out) {
  if (cp > 0x10FFFF || IsHighSurrogate(cp) || IsLowSurrogate(cp)) cp = kReplacementChar;
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

size_t EncodeUtf16(char32_t cp, char16_t* out) {
  if (cp > 0x10FFFF || IsHighSurrogate(cp) || IsLowSurrogate(cp)) cp = kReplacementChar;
  if (cp < 0x10000) {
    out[0] = static_cast<char16_t>(cp);
    return 1;
  }
  // The reverse of NextUtf16: 0x1F600 leaves 0xF600, split into 0x3D and 0x200, giving D83D DE00.
  cp -= 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  return 2;
}

}  // namespace port::internal
