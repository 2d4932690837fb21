// Text helpers of rosterctl.
#include "tools/rosterctl/text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "roster/record.h"

namespace rosterctl {

// Converts text between UTF-8 and UTF-16, moves it in and out of fixed-width record fields, and
// parses and prints numbers and addresses. The field functions work byte by byte, low byte first,
// so alignment does not matter; the UTF-8 field helpers combine them with the converters. Parsers
// return no value for bad input and leave the error message to the caller. No state is kept
// between calls.
std::optional<std::u16string> Utf8ToUtf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    char32_t cp;
    size_t more;
    if (b0 < 0x80) {
      cp = b0;
      more = 0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      cp = b0 & 0x1F;
      more = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      cp = b0 & 0x0F;
      more = 2;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      cp = b0 & 0x07;
      more = 3;
    } else {
      return std::nullopt;
    }
    for (size_t k = 1; k <= more; ++k) {
      if (i + k >= s.size()) return std::nullopt;
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      // Each following byte adds six bits: E2 82 AC goes from 2 through 0x82 to 0x20AC, the euro
      // sign.
      cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return std::nullopt;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600; its upper ten bits 0x3D give D83D, its lower ten 0x200 give DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += more + 1;
  }
  return out;
}

// *lossy is set to true but never cleared, so the caller must initialize it and can share one flag
// over several calls.
std::string Utf16ToUtf8(const std::u16string& s, bool* lossy) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      // Skips the low half, which the pair has used up. After an unpaired half the next unit is
      // still converted by itself.
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
      if (lossy) *lossy = true;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::u16string ReadField16(const void* field, size_t units) {
  const auto* bytes = static_cast<const unsigned char*>(field);
  std::u16string out;
  for (size_t i = 0; i < units; ++i) {
    const char16_t u = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    // A field filled to its full width has no terminator; the loop then ends at `units`.
    if (u == 0) break;
    out.push_back(u);
  }
  return out;
}

void WriteField16(void* field, size_t units, const std::u16string& text) {
  auto* bytes = static_cast<unsigned char*>(field);
  std::memset(bytes, 0, units * 2);
  // Stops one unit early, so the last stays zero as the terminator: a field of 4 units takes at
  // most 3 from the text.
  for (size_t i = 0; i < text.size() && i + 1 < units; ++i) {
    bytes[2 * i] = static_cast<unsigned char>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>(text[i] >> 8);
  }
}

// Reads up to CLIENT_NAME_CCH units, so the field must be that wide or end in a terminator sooner.
std::string FieldText(const WCHAR* field) {
  return Utf16ToUtf8(ReadField16(field, CLIENT_NAME_CCH));
}

void SetFieldText(WCHAR* field, const std::string& utf8) {
  // Text that is not valid UTF-8 is stored as a single "?".
  WriteField16(field, CLIENT_NAME_CCH, Utf8ToUtf16(utf8).value_or(u"?"));
}

std::string NarrowField(const char* field, size_t size) {
  size_t n = 0;
  while (n < size && field[n] != 0) ++n;
  return std::string(field, n);
}

std::optional<uint64_t> ParseNumber(const std::string& text, uint64_t max) {
  // strtoull would accept a sign and wrap "-1" to the largest value, so signs are refused
  // beforehand.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return std::nullopt;
  // strtoull reports overflow through errno but does not reset it on success.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0' || v > max) return std::nullopt;
  return static_cast<uint64_t>(v);
}

std::optional<DWORD> ParseIp(const std::string& text) {
  if (text.find('.') == std::string::npos) {
    const auto v = ParseNumber(text, 0xFFFFFFFFu);
    if (!v) return std::nullopt;
    return static_cast<DWORD>(*v);
  }
  DWORD value = 0;
  size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    const size_t dot = text.find('.', start);
    // The first three numbers must be followed by a dot and the fourth must not, which rejects
    // both "1.2.3" and "1.2.3.4.5".
    if ((part < 3) == (dot == std::string::npos)) return std::nullopt;
    const std::string piece = text.substr(start, dot == std::string::npos ? dot : dot - start);
    if (piece.empty() || piece.size() > 3 || piece.find_first_not_of("0123456789") != piece.npos) {
      return std::nullopt;
    }
    const unsigned long n = std::strtoul(piece.c_str(), nullptr, 10);
    if (n > 255) return std::nullopt;
    value = (value << 8) | static_cast<DWORD>(n);
    start = dot + 1;
  }
  return value;
}

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  // A quote inside closes the string, adds an escaped quote and opens it again: it's becomes
  // 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string FormatIp(DWORD ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." +
         std::to_string((ip >> 8) & 0xFF) + "." + std::to_string(ip & 0xFF);
}

}  // namespace rosterctl
