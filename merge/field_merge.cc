#include "merge/field_merge.h"

#include <cstring>

#include "frame/compare.h"
#include "frame/packed_text.h"
#include "platform/coding.h"
#include "platform/port.h"

namespace roster::merge {
namespace {

// Records are byte-packed: fields are read and written as bytes, never
// through a pointer to a member.
const uint8_t* Bytes(const CLIENTTABLEREC& rec) { return reinterpret_cast<const uint8_t*>(&rec); }
uint8_t* Bytes(CLIENTTABLEREC& rec) { return reinterpret_cast<uint8_t*>(&rec); }

void MergeValue(const FieldRow& row, const uint8_t* old, const uint8_t* now, uint8_t* into) {
  for (size_t i = 0; i < row.count; ++i) {
    const size_t at = row.offset + i * row.width;
    if (std::memcmp(old + at, now + at, row.width) != 0)
      std::memcpy(into + at, now + at, row.width);
  }
}

// Returns whether the strings differ.
bool MergeString(Call& call, const FieldRow& row, const uint8_t* old, const uint8_t* now,
                 uint8_t* into) {
  // A field without a terminator reads as 260 units, which do not fit.
  const PackedText oldText(old + row.offset);
  const PackedText newText(now + row.offset);
  if (EqualOrdinal(oldText.units, newText.units, kStringCch)) return false;
  // Units behind the new terminator keep what the stored field held there.
  WCHAR stored[kStringCch];
  std::memcpy(stored, into + row.offset, sizeof(stored));
  const port::HRESULT hr = port::StringCchCopyW(stored, kStringCch, newText.units);
  std::memcpy(into + row.offset, stored, sizeof(stored));
  if (hr != port::kSOk) call.Error(row.text);
  return true;
}

void TraceTaskBit(const Call& call, unsigned bit, bool set, uint64_t value) {
  for (const TaskBitText& t : OfflineTaskTexts()) {
    if (t.bit == bit) call.Detail(set ? t.set : t.cleared, static_cast<unsigned long long>(value));
  }
}

// Bits from low to high, so that a traced value holds the merged lower bits
// and the stored upper ones.
void MergeBits(Call& call, const FieldRow& row, const uint8_t* old, const uint8_t* now,
               uint8_t* into) {
  const uint64_t oldBits = port::DecodeFixedWidth(old + row.offset, row.width);
  const uint64_t newBits = port::DecodeFixedWidth(now + row.offset, row.width);
  const uint64_t differ = (oldBits ^ newBits) & row.bits;
  uint64_t value = port::DecodeFixedWidth(into + row.offset, row.width);
  for (unsigned bit = 0; bit < row.width * 8u; ++bit) {
    const uint64_t mask = uint64_t{1} << bit;
    if ((differ & mask) == 0) continue;
    const bool set = (newBits & mask) != 0;
    value = set ? (value | mask) : (value & ~mask);
    if (row.marker == Marker::kOfflineTask) TraceTaskBit(call, bit, set, value);
  }
  port::EncodeFixedWidth(into + row.offset, row.width, value);
}

void AfterStatus(const Call& call, const FieldRow& row, const uint8_t* old, const uint8_t* now,
                 const uint8_t* into, MergeFlags& flags) {
  const uint64_t oldStatus = port::DecodeFixedWidth(old + row.offset, row.width);
  const uint64_t newStatus = port::DecodeFixedWidth(now + row.offset, row.width);
  const uint64_t merged = port::DecodeFixedWidth(into + row.offset, row.width);
  // The whole value is compared: a change in any bit, defined or not, counts
  // while 0x8 is set on either side.
  if (oldStatus != newStatus && ((oldStatus | newStatus) & CS_DB_WRITE_FLAG_B) != 0) {
    flags.statistics = true;
  }
  call.Detail("Client status:%d (Read)", static_cast<int>(oldStatus));
  call.Detail("Client status:%d (Updated)", static_cast<int>(newStatus));
  call.Detail("Client status:%d (Final)", static_cast<int>(merged));
}

}  // namespace

void MergeSubRecord(Call& call, SubRecord sub, const CLIENTTABLEREC& oldRec,
                    const CLIENTTABLEREC& newRec, CLIENTTABLEREC& intoRec, MergeFlags& flags) {
  const uint8_t* old = Bytes(oldRec);
  const uint8_t* now = Bytes(newRec);
  uint8_t* into = Bytes(intoRec);
  for (const FieldRow& row : FieldTable()) {
    if (row.sub != sub) continue;
    switch (row.rule) {
      case Rule::kValue:
        MergeValue(row, old, now, into);
        break;
      case Rule::kString:
        // The flag follows the comparison, whether or not the copy fits.
        if (MergeString(call, row, old, now, into) && row.marker == Marker::kOSVersion) {
          flags.osChanged = true;
        }
        break;
      case Rule::kBits:
        MergeBits(call, row, old, now, into);
        break;
    }
    if (row.marker == Marker::kStatus) AfterStatus(call, row, old, now, into, flags);
  }
}

}  // namespace roster::merge
