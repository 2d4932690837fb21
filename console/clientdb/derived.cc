#include "console/clientdb/derived.h"

#include <cstring>
#include <ctime>

namespace clientdb {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days from 1970-01-01 to y-m-d of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

const int64_t kLastSecond = DaysFromCivil(3001, 1, 1) * kSecondsPerDay - 1;

}  // namespace

std::optional<int64_t> WallClockSeconds(const SYSTEMTIME& time) {
  int64_t month0 = static_cast<int64_t>(time.wMonth) - 1;
  int64_t year = static_cast<int64_t>(time.wYear) + FloorDiv(month0, 12);
  month0 -= FloorDiv(month0, 12) * 12;
  int64_t days = DaysFromCivil(year, month0 + 1, 1) + static_cast<int64_t>(time.wDay) - 1;
  int64_t seconds = days * kSecondsPerDay + static_cast<int64_t>(time.wHour) * 3600 +
                    static_cast<int64_t>(time.wMinute) * 60 + time.wSecond;
  if (seconds < 0 || seconds > kLastSecond) return std::nullopt;
  return seconds;
}

int64_t WallClockNow() {
  tzset();
  // timezone: seconds west of UTC in standard time.
  return static_cast<int64_t>(std::time(nullptr)) - static_cast<int64_t>(timezone);
}

size_t WideLength(const void* field, size_t capacity) {
  const unsigned char* bytes = static_cast<const unsigned char*>(field);
  for (size_t i = 0; i < capacity; ++i) {
    if (bytes[2 * i] == 0 && bytes[2 * i + 1] == 0) return i;
  }
  return capacity;
}

size_t RecordGuidLength(const CAINFO& info) {
  const void* end = std::memchr(info.szClientGUID, 0, sizeof(info.szClientGUID));
  return end == nullptr ? 0 : static_cast<const char*>(end) - info.szClientGUID;
}

}  // namespace clientdb
