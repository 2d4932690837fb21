// An aligned, terminated copy of a UTF-16 text field of a packed record. A
// record may lie at any address, so its units are never read through a
// pointer into it; the unit past the field keeps the copy terminated, so a
// field without a terminator reads as all 260 units and never past them.
#ifndef ROSTER_FRAME_PACKED_TEXT_H_
#define ROSTER_FRAME_PACKED_TEXT_H_

#include <cstddef>
#include <cstring>

#include "roster/record.h"

namespace roster {

struct PackedText {
  WCHAR units[CLIENT_NAME_CCH + 1];
  // `field`: the first byte of a CLIENT_NAME_CCH-unit field.
  explicit PackedText(const void* field) {
    std::memcpy(units, field, CLIENT_NAME_CCH * sizeof(WCHAR));
    units[CLIENT_NAME_CCH] = 0;
  }
  // The field at byte `offset` of a packed structure.
  template <class Struct>
  static PackedText At(const Struct& s, size_t offset) {
    return PackedText(reinterpret_cast<const BYTE*>(&s) + offset);
  }
};

}  // namespace roster

#endif  // ROSTER_FRAME_PACKED_TEXT_H_
