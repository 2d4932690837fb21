// Values that the store keeps beside the sub-record bytes so that selectors,
// counts and statistics are plain indexed queries. They are derived from the
// bytes on every write and never written on their own.
#ifndef ROSTER_CONSOLE_CLIENTDB_DERIVED_H_
#define ROSTER_CONSOLE_CLIENTDB_DERIVED_H_

#include <cstddef>
#include <cstdint>
#include <optional>

#include "roster/record.h"

namespace clientdb {

// A calendar time as seconds counted as if it were UTC ("wall-clock
// seconds"): fields out of range carry into the next larger field, day of
// week and milliseconds are ignored. Empty outside 1970-01-01 00:00:00 to
// 3000-12-31 23:59:59, which an all-zero time is.
std::optional<int64_t> WallClockSeconds(const SYSTEMTIME& time);

// The current local time on the same scale, with daylight saving time taken
// as not in effect (the zone's standard offset).
int64_t WallClockNow();

// UTF-16 units of a terminated text in a field of `capacity` units, read
// byte-wise (the field may be unaligned). The whole field without a
// terminator.
size_t WideLength(const void* field, size_t capacity);

// The field at `offset` of a packed structure, as bytes.
template <typename T>
const BYTE* FieldBytes(const T& object, size_t offset) {
  return reinterpret_cast<const BYTE*>(&object) + offset;
}

// The 8-bit key of a record: its szClientGUID up to the terminator, or 0
// when the field holds no terminator.
size_t RecordGuidLength(const CAINFO& info);

// What the store keeps beside a protection part: its last update as
// wall-clock seconds (empty when it cannot be read) and its virus counts.
struct AvDerived {
  std::optional<int64_t> lastUpdate;
  DWORD newViruses = 0;
  DWORD prevViruses = 0;
};
// From an AVINFO's bytes (may be unaligned).
AvDerived DeriveAv(const void* avinfo);

inline bool IsConnected(DWORD status) { return (status & 0x2u) != 0; }

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_DERIVED_H_
