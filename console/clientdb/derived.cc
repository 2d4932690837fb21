/*
 * Turns raw fields of client records into plain values: times as seconds, virus counts, and the
 * lengths of text and keys. DeriveAv takes its time from WallClockSeconds, whose scale
 * WallClockNow shares, so the two can be subtracted.
 */
#include "console/clientdb/derived.h"

#include <cstring>
#include <ctime>

#include "platform/port.h"

namespace clientdb {

std::optional<int64_t> WallClockSeconds(const SYSTEMTIME& time) {
  const int64_t seconds = port::FieldsAsUtcSeconds(time);
  if (seconds < port::kFirstCalendarSecond || seconds > port::kLastCalendarSecond) {
    return std::nullopt;
  }
  return seconds;
}

int64_t WallClockNow() {
  // timezone holds the zone's offset only once tzset has run.
  tzset();
  // timezone: seconds west of UTC in standard time.
  return static_cast<int64_t>(std::time(nullptr)) - static_cast<int64_t>(timezone);
}

size_t WideLength(const void* field, size_t capacity) {
  const unsigned char* bytes = static_cast<const unsigned char*>(field);
  for (size_t i = 0; i < capacity; ++i) {
    // Both bytes must be zero: 'A' has one zero byte of its two, which does not end the text.
    if (bytes[2 * i] == 0 && bytes[2 * i + 1] == 0) return i;
  }
  return capacity;
}

AvDerived DeriveAv(const void* avinfo) {
  AVINFO info;
  std::memcpy(&info, avinfo, sizeof(info));
  SYSTEMTIME update = info.stLastUpdate.st;
  return {WallClockSeconds(update), info.dwNewVirusCount, info.dwPrevVirusCount};
}

size_t RecordGuidLength(const CAINFO& info) {
  const void* end = std::memchr(info.szClientGUID, 0, sizeof(info.szClientGUID));
  return end == nullptr ? 0 : static_cast<const char*>(end) - info.szClientGUID;
}

}  // namespace clientdb
