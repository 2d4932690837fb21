#include "inactive/event_text.h"

namespace roster {
namespace {

bool IsFlag(WCHAR c) { return c == u'-' || c == u'+' || c == u' ' || c == u'#' || c == u'0'; }
bool IsDigit(WCHAR c) { return c >= u'0' && c <= u'9'; }

// Reads one conversion after its '%': flags, width, precision, an optional
// length and the letter. Returns the letter ('s' for a UTF-16 string, 'd'
// for a decimal integer), '%' for "%%", 0 for anything else.
WCHAR Conversion(const WCHAR*& p) {
  if (*p == u'%') {
    ++p;
    return u'%';
  }
  while (IsFlag(*p)) ++p;
  while (IsDigit(*p)) ++p;
  if (*p == u'.') {
    ++p;
    while (IsDigit(*p)) ++p;
  }
  const WCHAR length = (*p == u'l' || *p == u'w' || *p == u'h') ? *p++ : 0;
  const WCHAR letter = *p;
  if (letter == 0) return 0;
  ++p;
  // In a wide format %s, %ls and %ws take a UTF-16 string; %hs would not.
  if (letter == u's') return length == u'h' ? 0 : u's';
  // %d, %i and %u read the 32-bit value we pass; %ld does too, %hd cuts it.
  if (letter == u'd' || letter == u'i' || letter == u'u') {
    return (length == 0 || length == u'l') ? u'd' : 0;
  }
  return 0;
}

}  // namespace

bool TakesNameThenNumber(const WCHAR* format) {
  if (format == nullptr) return false;
  const WCHAR expected[] = {u's', u'd'};
  unsigned seen = 0;
  for (const WCHAR* p = format; *p != 0;) {
    if (*p++ != u'%') continue;
    const WCHAR kind = Conversion(p);
    if (kind == u'%') continue;
    if (kind == 0 || seen == 2 || kind != expected[seen]) return false;
    ++seen;
  }
  return seen == 2;
}

}  // namespace roster
