/*
 * Turns one event into a line of three tab-separated fields (UTC time, decimal type, escaped text)
 * and parses such a line back. Encoding splits the seconds into a civil date and a time of day,
 * then walks the UTF-16 text, joining surrogate pairs into UTF-8 and escaping what would break the
 * line or has no valid UTF-8 form. Decoding reverses each step and gives up at the first malformed
 * field instead of repairing it. The escape set and the strict UTF-8 reader depend on each other:
 * a unit the reader refuses has to be written as an escape, or the entry cannot be read back.
 */
#include "console/rptsvc/event_line.h"

#include <cstdio>

namespace rptsvc {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr size_t kTimeChars = 20;  // "YYYY-MM-DDTHH:MM:SSZ"

// Days since 1970-01-01 to a proleptic Gregorian date and back (H. Hinnant's
// civil calendar algorithms).
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  // Shifts the origin to 0000-03-01. With the year starting in March, the leap day is the last day
  // of a year and needs no special case. Day 0 becomes 719468: era 4, day 135080 of the era, year
  // 369 of the era, day 306 of the year, which gives 1 January 1970.
  z += 719468;
  // Division truncates towards zero, so a negative day is lowered by 146096 first to round the era
  // down; `doe` then stays within 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2 ? 1 : 0);
}

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count towards the year before, matching the March-based year of
  // CivilFromDays.
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // 153 days make five months from March on, so the division gives the days before the month: for
  // April (153 + 2) / 5 = 31.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void PutUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void PutEscapedUnit(char16_t u, std::string* out) {
  switch (u) {
    case u'\\':
      *out += "\\\\";
      return;
    case u'\t':
      *out += "\\t";
      return;
    case u'\n':
      *out += "\\n";
      return;
    case u'\r':
      *out += "\\r";
      return;
    default: {
      char hex[8];
      // Six characters and the terminator, within the eight of `hex`. DecodeEntry relies on there
      // being exactly four digits.
      std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(u));
      *out += hex;
    }
  }
}

// Covers tab and line feed, so the text can neither add a field nor end the line early. The
// backslash is included because it starts an escape.
bool NeedsEscape(char16_t u) { return u < 0x20 || u == 0x7F || u == u'\\'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool NextUtf8(std::string_view s, size_t* i, char32_t* cp) {
  // `*i` moves past the sequence only on success; `*cp` may already be overwritten on failure.
  const auto b0 = static_cast<unsigned char>(s[*i]);
  int extra;
  char32_t min;
  if (b0 < 0x80) {
    *cp = b0;
    ++*i;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    extra = 1, min = 0x80, *cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, min = 0x800, *cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, min = 0x10000, *cp = b0 & 0x07;
  } else {
    return false;
  }
  // The lead byte and `extra` more must remain. A sequence cut off by the end of the text fails
  // here, before the loop reads past it.
  if (s.size() - *i <= static_cast<size_t>(extra)) return false;
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(s[*i + k]);
    if ((b & 0xC0) != 0x80) return false;
    *cp = (*cp << 6) | (b & 0x3F);
  }
  // The minimum refuses overlong forms: C0 80 would decode to 0, below the 0x80 that two bytes
  // must reach.
  if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return false;
  *i += static_cast<size_t>(extra) + 1;
  return true;
}

std::optional<int64_t> ParseTime(std::string_view f) {
  unsigned v[6];
  const size_t at[6] = {0, 5, 8, 11, 14, 17};
  const size_t width[6] = {4, 2, 2, 2, 2, 2};
  if (f.size() != kTimeChars || f[4] != '-' || f[7] != '-' || f[10] != 'T' || f[13] != ':' ||
      f[16] != ':' || f[19] != 'Z') {
    return std::nullopt;
  }
  for (int k = 0; k < 6; ++k) {
    v[k] = 0;
    for (size_t c = at[k]; c < at[k] + width[k]; ++c) {
      if (f[c] < '0' || f[c] > '9') return std::nullopt;
      v[k] = v[k] * 10 + static_cast<unsigned>(f[c] - '0');
    }
  }
  // The day has no upper limit here; the round trip below catches it. A leap second written as 60
  // is refused.
  if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[3] > 23 || v[4] > 59 || v[5] > 59) {
    return std::nullopt;
  }
  // 31 April becomes the same day number as 1 May, which comes back as month 5 and so fails the
  // comparison.
  const int64_t days = DaysFromCivil(v[0], v[1], v[2]);
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  if (m != v[1] || d != v[2]) return std::nullopt;  // 31 April and the like
  return days * kSecondsPerDay + v[3] * 3600 + v[4] * 60 + v[5];
}

}  // namespace

std::optional<std::string> EncodeEntry(int64_t tTime, DWORD dwEventType, std::u16string_view text) {
  if (tTime < kEarliestTime || tTime > kLatestTime) return std::nullopt;
  int64_t days = tTime / kSecondsPerDay;
  int64_t secs = tTime % kSecondsPerDay;
  // The remainder of a negative time is negative. For -1, days 0 and secs -1 become days -1 and
  // secs 86399, that is 1969-12-31T23:59:59Z.
  if (secs < 0) secs += kSecondsPerDay, --days;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  char head[48];
  std::snprintf(head, sizeof head, "%04lld-%02u-%02uT%02u:%02u:%02uZ\t%u\t",
                static_cast<long long>(y), m, d, static_cast<unsigned>(secs / 3600),
                static_cast<unsigned>(secs / 60 % 60), static_cast<unsigned>(secs % 60),
                static_cast<unsigned>(dwEventType));
  std::string line = head;
  // Three bytes per unit is the most plain UTF-8 needs. A six-byte escape can exceed that, and the
  // string then grows by itself.
  line.reserve(line.size() + text.size() * 3 + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (NeedsEscape(u)) {
      PutEscapedUnit(u, &line);
    } else if (IsHigh(u) && i + 1 < text.size() && IsLow(text[i + 1])) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The low unit is used up here, hence
      // the extra step of `i`.
      PutUtf8(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00),
              &line);
      ++i;
    } else if (IsHigh(u) || IsLow(u)) {
      PutEscapedUnit(u, &line);  // unpaired: kept as its unit
    } else {
      PutUtf8(u, &line);
    }
  }
  line.push_back('\n');
  return line;
}

std::optional<EventEntry> DecodeEntry(std::string_view line) {
  const size_t tab1 = line.find('\t');
  if (tab1 == std::string_view::npos) return std::nullopt;
  // Only the first two tabs separate fields; a raw tab later in the line falls into the text and
  // is refused there as a control character.
  const size_t tab2 = line.find('\t', tab1 + 1);
  if (tab2 == std::string_view::npos) return std::nullopt;
  EventEntry entry;
  const std::optional<int64_t> time = ParseTime(line.substr(0, tab1));
  if (!time) return std::nullopt;
  entry.tTime = *time;
  const std::string_view type = line.substr(tab1 + 1, tab2 - tab1 - 1);
  // Ten digits are enough for 4294967295 and keep `value` far from overflowing before the range
  // check.
  if (type.empty() || type.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : type) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 0xFFFFFFFFu) return std::nullopt;
  entry.dwEventType = static_cast<DWORD>(value);
  const std::string_view text = line.substr(tab2 + 1);
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\\') {
      if (i + 1 >= text.size()) return std::nullopt;
      const char e = text[i + 1];
      if (e == '\\' || e == 't' || e == 'n' || e == 'r') {
        entry.text.push_back(e == '\\' ? u'\\' : e == 't' ? u'\t' : e == 'n' ? u'\n' : u'\r');
        i += 2;
        continue;
      }
      // The backslash, the `u` and four digits must all be there before the digits are read.
      if (e != 'u' || text.size() - i < 6) return std::nullopt;
      unsigned unit = 0;
      for (size_t k = i + 2; k < i + 6; ++k) {
        const int h = HexValue(text[k]);
        if (h < 0) return std::nullopt;
        unit = unit * 16 + static_cast<unsigned>(h);
      }
      // Stored as a bare unit without pairing checks, which is how an unpaired surrogate survives
      // the round trip.
      entry.text.push_back(static_cast<char16_t>(unit));
      i += 6;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    char32_t cp;
    if (!NextUtf8(text, &i, &cp)) return std::nullopt;
    if (cp >= 0x10000) {
      entry.text.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      entry.text.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      entry.text.push_back(static_cast<char16_t>(cp));
    }
  }
  return entry;
}

}  // namespace rptsvc
