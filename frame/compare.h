// Key comparisons: computer names and GUIDs are equal without regard to the
// case of the letters A to Z only; every other character must match exactly.
#ifndef ROSTER_FRAME_COMPARE_H_
#define ROSTER_FRAME_COMPARE_H_

#include <cstddef>
#include <cstdint>

#include "roster/wintypes.h"

namespace roster {

template <class Char>
constexpr Char AsciiToLower(Char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c - 'A' + 'a') : c;
}

// Terminated strings; `limit` bounds the scan of a fixed-size field: strings
// that do not end within it are unequal.
template <class Char>
constexpr bool EqualFoldingAsciiCase(const Char* a, const Char* b, size_t limit = SIZE_MAX) {
  for (size_t i = 0; i < limit; ++i) {
    const Char ca = AsciiToLower(a[i]);
    const Char cb = AsciiToLower(b[i]);
    if (ca != cb) return false;
    if (ca == 0) return true;
  }
  return false;
}

// Ordinal equality of two UTF-16 fields of `limit` units, up to their
// terminators; two fields that run to the limit unterminated and alike are
// equal.
constexpr bool EqualOrdinal(const WCHAR* a, const WCHAR* b, size_t limit) {
  for (size_t i = 0; i < limit; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

}  // namespace roster

#endif  // ROSTER_FRAME_COMPARE_H_
