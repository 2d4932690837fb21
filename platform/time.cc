// Local time and the conversion of a local calendar time to seconds since
// 1970, in the process time zone (TZ).
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/port.h"

namespace port {
namespace {

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Days from 1970-01-01 to the first of `month` (1..12) of `year`, in the
// proleptic Gregorian calendar.
int64_t DaysToMonth(int64_t year, int64_t month) {
  year -= month <= 2;
  const int64_t era = FloorDiv(year, 400);
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool InRange(int64_t value, int64_t* seconds) {
  if (value < kFirstCalendarSecond || value > kLastCalendarSecond) return false;
  if (seconds != nullptr) *seconds = value;
  return true;
}

// glibc's mktime looks at the zone file again on every call, a stat of a
// path and a global lock: a summary converts one time stamp per client. A
// thread keeps the offsets mktime gave it (local fields minus result) per
// minute of local fields, for a minute whose first and last second have
// the same offset as the time converted (a minute with a change of offset
// in it, such as Monrovia's in 1972, is never kept). The entries hold while
// TZ reads the same, and for a second at most, so that a new zone file
// counts within a second of mktime noticing it.
class OffsetCache {
 public:
  bool Lookup(int64_t minute, int64_t* offset) {
    Refresh();
    const Entry& e = entries_[Slot(minute)];
    if (!usable_ || !e.valid || e.minute != minute) return false;
    *offset = e.offset;
    return true;
  }
  bool usable() const { return usable_; }
  void Store(int64_t minute, int64_t offset) {
    entries_[Slot(minute)] = Entry{minute, offset, true};
  }

 private:
  struct Entry {
    int64_t minute;
    int64_t offset;
    bool valid;
  };
  static constexpr size_t kEntries = 64;
  static size_t Slot(int64_t minute) {
    return static_cast<size_t>(static_cast<uint64_t>(minute) * 0x9E3779B97F4A7C15ull >> 58);
  }
  void Refresh() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const char* tz = std::getenv("TZ");
    const size_t length = tz == nullptr ? 0 : std::strlen(tz);
    const bool sameZone = (tz == nullptr) == !hasZone_ && length < sizeof(zone_) &&
                          (tz == nullptr || std::memcmp(zone_, tz, length + 1) == 0);
    if (sameZone && now.tv_sec == second_) return;
    for (Entry& e : entries_) e.valid = false;
    second_ = now.tv_sec;
    hasZone_ = tz != nullptr;
    usable_ = length < sizeof(zone_);
    if (usable_ && tz != nullptr) std::memcpy(zone_, tz, length + 1);
  }

  Entry entries_[kEntries] = {};
  char zone_[64] = {};
  bool hasZone_ = false;
  bool usable_ = false;
  time_t second_ = -1;
};

thread_local OffsetCache t_offsets;

bool Mktime(tm* fields, Dst dst, int64_t* value) {
  fields->tm_isdst = dst == Dst::kNotInEffect ? 0 : -1;
  const time_t t = mktime(fields);
  // -1 is also 1969-12-31 23:59:59 UTC, outside the range either way.
  if (t == static_cast<time_t>(-1)) return false;
  *value = static_cast<int64_t>(t);
  return true;
}

bool SameOffsetAt(int64_t fields, int64_t offset) {
  const auto asUtc = static_cast<time_t>(fields);
  tm local{};
  int64_t value = 0;
  return gmtime_r(&asUtc, &local) != nullptr && Mktime(&local, Dst::kNotInEffect, &value) &&
         fields - value == offset;
}

bool MinuteHasOneOffset(int64_t minute, int64_t offset) {
  return SameOffsetAt(minute * 60, offset) && SameOffsetAt(minute * 60 + 59, offset);
}

}  // namespace

// localtime_r, unlike mktime, need not look at TZ again: without tzset a
// changed zone would reach LocalTimeToSeconds but not the clock read here.
void GetLocalTime(SYSTEMTIME* time) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  const time_t seconds = now.tv_sec;
  tzset();
  localtime_r(&seconds, &local);
  time->wYear = static_cast<WORD>(local.tm_year + 1900);
  time->wMonth = static_cast<WORD>(local.tm_mon + 1);
  time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
  time->wDay = static_cast<WORD>(local.tm_mday);
  time->wHour = static_cast<WORD>(local.tm_hour);
  time->wMinute = static_cast<WORD>(local.tm_min);
  time->wSecond = static_cast<WORD>(local.tm_sec);
  time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

int64_t CurrentTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec);
}

int64_t FieldsAsUtcSeconds(const SYSTEMTIME& time) {
  const int64_t months = static_cast<int64_t>(time.wMonth) - 1;
  const int64_t year = static_cast<int64_t>(time.wYear) + FloorDiv(months, 12);
  const int64_t month = months - FloorDiv(months, 12) * 12 + 1;
  const int64_t days = DaysToMonth(year, month) + static_cast<int64_t>(time.wDay) - 1;
  return days * 86400 + static_cast<int64_t>(time.wHour) * 3600 +
         static_cast<int64_t>(time.wMinute) * 60 + static_cast<int64_t>(time.wSecond);
}

// mktime carries fields out of range (month 13, day 0) into the next larger
// one, and glibc serialises its use of the zone data.
bool LocalTimeToSeconds(const SYSTEMTIME& time, Dst dst, int64_t* seconds) {
  const int64_t fields = FieldsAsUtcSeconds(time);
  const int64_t minute = FloorDiv(fields, 60);
  int64_t offset = 0;
  if (dst == Dst::kNotInEffect && t_offsets.Lookup(minute, &offset)) {
    return InRange(fields - offset, seconds);
  }
  tm local{};
  local.tm_year = static_cast<int>(time.wYear) - 1900;
  local.tm_mon = static_cast<int>(time.wMonth) - 1;
  local.tm_mday = time.wDay;
  local.tm_hour = time.wHour;
  local.tm_min = time.wMinute;
  local.tm_sec = time.wSecond;
  int64_t value = 0;
  if (!Mktime(&local, dst, &value)) return false;
  if (dst == Dst::kNotInEffect && t_offsets.usable() &&
      MinuteHasOneOffset(minute, fields - value)) {
    t_offsets.Store(minute, fields - value);
  }
  return InRange(value, seconds);
}

}  // namespace port
