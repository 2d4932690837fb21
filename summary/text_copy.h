// Copies of the text fields of a record into the summaries' own buffers:
// read unit by unit through bytes (record members are unaligned), cut to the
// destination and always terminated.
#ifndef ROSTER_SUMMARY_TEXT_COPY_H_
#define ROSTER_SUMMARY_TEXT_COPY_H_

#include <cstddef>
#include <cstring>

#include "roster/wintypes.h"

namespace roster::summary {

// `src` holds `srcUnits` units, terminated or not; `dest` holds `destUnits`.
// Nothing is written when `destUnits` is 0.
template <class Char>
void CopyTextCut(void* dest, size_t destUnits, const void* src, size_t srcUnits) {
  if (destUnits == 0) return;
  const auto* from = static_cast<const BYTE*>(src);
  size_t length = 0;
  while (length < srcUnits && length + 1 < destUnits) {
    Char unit;
    std::memcpy(&unit, from + length * sizeof(Char), sizeof(Char));
    if (unit == 0) break;
    ++length;
  }
  auto* to = static_cast<BYTE*>(dest);
  std::memcpy(to, from, length * sizeof(Char));
  const Char terminator = 0;
  std::memcpy(to + length * sizeof(Char), &terminator, sizeof(Char));
}

// The address of a member of a packed structure, as bytes.
template <class Struct>
const BYTE* BytesAt(const Struct& s, size_t offset) {
  return reinterpret_cast<const BYTE*>(&s) + offset;
}
template <class Struct>
BYTE* BytesAt(Struct& s, size_t offset) {
  return reinterpret_cast<BYTE*>(&s) + offset;
}

}  // namespace roster::summary

#endif  // ROSTER_SUMMARY_TEXT_COPY_H_
