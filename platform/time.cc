// Local time and the conversion of a local calendar time to seconds since
// 1970, in the process time zone (TZ).
#include <ctime>

#include "platform/port.h"
#include "platform/standard_time.h"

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

bool Mktime(tm* fields, Dst dst, int64_t* value) {
  fields->tm_isdst = dst == Dst::kNotInEffect ? 0 : -1;
  const time_t t = mktime(fields);
  // -1 is also 1969-12-31 23:59:59 UTC, outside the range either way.
  if (t == static_cast<time_t>(-1)) return false;
  *value = static_cast<int64_t>(t);
  return true;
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
// one. Standard time, which a summary asks for once per client, comes from
// intervals of known offset (standard_time.cc).
bool LocalTimeToSeconds(const SYSTEMTIME& time, Dst dst, int64_t* seconds) {
  int64_t value = 0;
  if (dst == Dst::kNotInEffect) {
    return StandardTimeToSeconds(time, FieldsAsUtcSeconds(time), &value) && InRange(value, seconds);
  }
  tm local{};
  local.tm_year = static_cast<int>(time.wYear) - 1900;
  local.tm_mon = static_cast<int>(time.wMonth) - 1;
  local.tm_mday = time.wDay;
  local.tm_hour = time.wHour;
  local.tm_min = time.wMinute;
  local.tm_sec = time.wSecond;
  return Mktime(&local, dst, &value) && InRange(value, seconds);
}

}  // namespace port
