// Parsing and formatting of umstatus.dat. Strict both ways: a file that
// could lead to a wrong virus database age is refused as a whole.
#include "console/umstat/status_file.h"

#include <cstdio>

#include "platform/port.h"

namespace umstat {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kDateShape = "YYYY-MM-DD HH:MM:SS";
constexpr char kSeparator = '\t';
constexpr size_t kFields = 4;

// Indexes without a bounds check, so the caller must have made sure that `s` reaches `at + count`.
// `value` is written only when all the characters are digits.
bool Digits(std::string_view s, size_t at, size_t count, unsigned* value) {
  unsigned v = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  *value = v;
  return true;
}

bool IsLeapYear(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(unsigned y, unsigned m) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// 0 Sunday .. 6 Saturday (Sakamoto).
WORD DayOfWeek(unsigned y, unsigned m, unsigned d) {
  static constexpr unsigned kOffset[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count as months of the year before, which puts the leap day at the end of
  // a year. 2024-02-29 gives 2023 + 505 - 20 + 5 + 3 + 29 = 2545, and 2545 % 7 = 4, a Thursday.
  if (m < 3) y -= 1;
  return static_cast<WORD>((y + y / 4 - y / 100 + y / 400 + kOffset[m - 1] + d) % 7);
}

// Years 1601 to 9999, every field in its calendar range.
bool ValidDate(const SYSTEMTIME& t) {
  // The month is tested before the day because DaysInMonth would read outside its table for month
  // 0 or 13.
  return t.wYear >= 1601 && t.wYear <= 9999 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
         t.wDay <= DaysInMonth(t.wYear, t.wMonth) && t.wHour <= 23 && t.wMinute <= 59 &&
         t.wSecond <= 59;
}

bool ParseDate(std::string_view s, SYSTEMTIME* out) {
  if (s.size() != kDateShape.size()) return false;
  if (s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':') return false;
  unsigned y, mo, d, h, mi, sec;
  if (!Digits(s, 0, 4, &y) || !Digits(s, 5, 2, &mo) || !Digits(s, 8, 2, &d) ||
      !Digits(s, 11, 2, &h) || !Digits(s, 14, 2, &mi) || !Digits(s, 17, 2, &sec)) {
    return false;
  }
  SYSTEMTIME t{
      static_cast<WORD>(y),  static_cast<WORD>(mo),  0, static_cast<WORD>(d), static_cast<WORD>(h),
      static_cast<WORD>(mi), static_cast<WORD>(sec), 0};
  if (!ValidDate(t)) return false;
  t.wDayOfWeek = DayOfWeek(y, mo, d);
  *out = t;
  return true;
}

bool ParseKind(std::string_view s, DWORD* kind) {
  if (s == "10")
    *kind = UM_PLATFORM_32BIT;
  else if (s == "11")
    *kind = UM_PLATFORM_64BIT;
  else
    return false;
  return true;
}

// A text field: well-formed UTF-8 without control characters, within `cch`
// UTF-16 units including the terminator.
bool ParseText(std::string_view s, size_t cch, std::u16string* out) {
  out->clear();
  if (s.empty()) return true;
  for (char c : s) {
    // Plain char may be signed: without the cast, the bytes of a non-ASCII character would compare
    // as negative and be refused.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  // A UTF-16 unit needs at most three bytes of UTF-8, so this turns away only texts that cannot
  // fit, and keeps the size small enough for the int casts below.
  if (s.size() > 4 * cch) return false;
  const int n = port::MultiByteToWideChar(port::kCodePageUtf8, 0x8, s.data(),
                                          static_cast<int>(s.size()), nullptr, 0);
  // The length is passed explicitly, so `n` counts no terminator; `n` equal to `cch` would leave
  // no room for one.
  if (n <= 0 || static_cast<size_t>(n) >= cch) return false;
  out->resize(static_cast<size_t>(n));
  return port::MultiByteToWideChar(port::kCodePageUtf8, 0x8, s.data(), static_cast<int>(s.size()),
                                   out->data(), n) == n;
}

// Applies the limits of ParseText before writing, so that the reader does not refuse the text
// later.
bool TextFits(const std::u16string& text, size_t cch) {
  if (text.size() >= cch) return false;
  for (char16_t u : text) {
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

bool AppendUtf8(std::string* out, const std::u16string& text) {
  if (text.empty()) return true;
  // UTF-16 into a narrow format comes out as UTF-8; a lone surrogate as
  // U+FFFD, which the reader would not give back: refused below.
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    }
  }
  // Three bytes per unit is the most UTF-8 takes; a surrogate pair needs four for its two units.
  // The extra byte is for the terminator, and appending through c_str() drops the unused rest.
  std::string utf8(text.size() * 3 + 1, '\0');
  port::StringCchPrintfA(utf8.data(), utf8.size(), "%S", text.c_str());
  out->append(utf8.c_str());
  return true;
}

}  // namespace

// Entries gather in a local vector, so a bad line late in the file leaves the caller with none of
// the earlier ones.
bool ParseStatusFile(std::string_view content, std::vector<Entry>* entries) {
  entries->clear();
  if (content.size() > kMaxFileBytes || content.find('\0') != std::string_view::npos) return false;
  if (content.substr(0, kBom.size()) == kBom) content.remove_prefix(kBom.size());
  std::vector<Entry> out;
  while (!content.empty()) {
    const size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    std::string_view field[kFields];
    for (size_t i = 0; i < kFields; ++i) {
      const size_t tab = line.find(kSeparator);
      // A tab must follow each field but the last, and none may follow that one. A line that ends
      // in two tabs after the date passes, with version and name empty.
      if ((tab == std::string_view::npos) != (i == kFields - 1)) return false;
      field[i] = line.substr(0, tab);
      line.remove_prefix(tab == std::string_view::npos ? line.size() : tab + 1);
    }
    Entry e;
    if (!ParseKind(field[0], &e.platform) || !ParseDate(field[1], &e.date) ||
        !ParseText(field[2], UM_VERSION_CCH, &e.version) ||
        !ParseText(field[3], UM_NAME_CCH, &e.name)) {
      return false;
    }
    // Tested before the push: 64 entries pass, a 65th refuses the file.
    if (out.size() == kMaxEntries) return false;
    out.push_back(std::move(e));
  }
  if (out.empty()) return false;  // no status to hand out
  *entries = std::move(out);
  return true;
}

bool FormatStatusFile(const std::vector<Entry>& entries, std::string* content) {
  if (entries.empty() || entries.size() > kMaxEntries) return false;
  // The leading # makes ParseStatusFile skip this line.
  std::string out = "# kind\tvirus database date\tversion\tproduct\n";
  for (const Entry& e : entries) {
    if ((e.platform != UM_PLATFORM_32BIT && e.platform != UM_PLATFORM_64BIT) ||
        !ValidDate(e.date) || !TextFits(e.version, UM_VERSION_CCH) ||
        !TextFits(e.name, UM_NAME_CCH)) {
      return false;
    }
    char head[64];
    // The kind goes out as its number, so the two constants must be the 10 and 11 that ParseKind
    // accepts. The day of the week and the milliseconds are not written: ParseDate works out the
    // first and sets the second to 0.
    std::snprintf(head, sizeof head, "%u\t%04u-%02u-%02u %02u:%02u:%02u\t",
                  static_cast<unsigned>(e.platform), e.date.wYear, e.date.wMonth, e.date.wDay,
                  e.date.wHour, e.date.wMinute, e.date.wSecond);
    out += head;
    if (!AppendUtf8(&out, e.version)) return false;
    out += kSeparator;
    if (!AppendUtf8(&out, e.name)) return false;
    out += '\n';
  }
  *content = std::move(out);
  return true;
}

}  // namespace umstat
