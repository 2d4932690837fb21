// Bounded string routines with the result codes of the Windows SDK's
// StringCch family. Capacities count characters.
#include "platform/port.h"

namespace port {
namespace {

// Zero is refused because not even the terminator would fit; a capacity that passes leaves room
// for dest[0].
bool CapacityOk(size_t cch) { return cch != 0 && cch <= kStrsafeMaxCch; }

// A null source or destination is refused like a bad capacity: nothing is
// written.
template <typename CharT>
HRESULT Copy(CharT* dest, size_t cch, const CharT* src) {
  if (!CapacityOk(cch) || dest == nullptr || src == nullptr) return kStrsafeInvalidParameter;
  size_t i = 0;
  // Testing i + 1 keeps the last slot for the terminator: with cch 4, "abcd" stops at i = 3 and
  // leaves "abc".
  for (; i + 1 < cch && src[i] != 0; ++i) dest[i] = src[i];
  dest[i] = 0;
  // The loop ends at the source's terminator or at a full buffer, and src[i] tells which. The cut
  // text stays in dest, terminated.
  return src[i] == 0 ? kSOk : kStrsafeInsufficientBuffer;
}

template <typename CharT>
HRESULT Cat(CharT* dest, size_t cch, const CharT* src) {
  if (!CapacityOk(cch) || dest == nullptr || src == nullptr) return kStrsafeInvalidParameter;
  size_t length = 0;
  while (length < cch && dest[length] != 0) ++length;
  if (length == cch) return kStrsafeInvalidParameter;  // not terminated within cch
  // length is below cch here, so Copy gets at least one slot and starts on the old terminator.
  // With "abc" in 8 it gets 5: four characters and a terminator.
  return Copy(dest + length, cch - length, src);
}

// A malformed format leaves an empty text and counts as a bad argument.
template <typename CharT>
HRESULT VPrintf(CharT* dest, size_t cch, const CharT* format, va_list args) {
  if (!CapacityOk(cch) || dest == nullptr) return kStrsafeInvalidParameter;
  const int n = FormatV(dest, cch, format, args);
  if (n < 0) {
    dest[0] = 0;
    return kStrsafeInvalidParameter;
  }
  // n leaves out the terminator, so n equal to cch is already too long: a capacity of 4 holds 3
  // characters.
  return static_cast<size_t>(n) >= cch ? kStrsafeInsufficientBuffer : kSOk;
}

template <typename CharT>
HRESULT Length(const CharT* s, size_t cchMax, size_t* length) {
  size_t n = 0;
  if (s != nullptr && CapacityOk(cchMax)) {
    while (n < cchMax && s[n] != 0) ++n;
  }
  // Reaching cchMax means no terminator was found in range: "abc" gives 3 with cchMax 4 but fails
  // with 3.
  const bool ok = s != nullptr && CapacityOk(cchMax) && n < cchMax;
  // The result pointer is optional; a failure stores 0, so no stale length survives.
  if (length != nullptr) *length = ok ? n : 0;
  return ok ? kSOk : kStrsafeInvalidParameter;
}

}  // namespace

HRESULT StringCchCopyA(char* dest, size_t cch, const char* src) { return Copy(dest, cch, src); }
HRESULT StringCchCopyW(WCHAR* dest, size_t cch, const WCHAR* src) { return Copy(dest, cch, src); }
HRESULT StringCchCatA(char* dest, size_t cch, const char* src) { return Cat(dest, cch, src); }
HRESULT StringCchCatW(WCHAR* dest, size_t cch, const WCHAR* src) { return Cat(dest, cch, src); }

HRESULT StringCchVPrintfA(char* dest, size_t cch, const char* format, va_list args) {
  return VPrintf(dest, cch, format, args);
}

HRESULT StringCchVPrintfW(WCHAR* dest, size_t cch, const WCHAR* format, va_list args) {
  return VPrintf(dest, cch, format, args);
}

HRESULT StringCchPrintfA(char* dest, size_t cch, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The result is held so that va_end runs before the return.
  const HRESULT hr = VPrintf(dest, cch, format, args);
  va_end(args);
  return hr;
}

HRESULT StringCchPrintfW(WCHAR* dest, size_t cch, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const HRESULT hr = VPrintf(dest, cch, format, args);
  va_end(args);
  return hr;
}

HRESULT StringCchLengthA(const char* s, size_t cchMax, size_t* length) {
  return Length(s, cchMax, length);
}

HRESULT StringCchLengthW(const WCHAR* s, size_t cchMax, size_t* length) {
  return Length(s, cchMax, length);
}

}  // namespace port
