// Local time and the conversion of a local calendar time to seconds since
// 1970, in the process time zone (TZ).
#include <ctime>

#include "platform/port.h"

namespace port {
namespace {

// 1970-01-01 00:00:00 UTC to 3000-12-31 23:59:59 UTC, the range that the
// Windows run-time library's 64-bit calendar conversion accepts.
constexpr int64_t kFirstSecond = 0;
constexpr int64_t kLastSecond = 32535215999;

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

// mktime carries fields out of range (month 13, day 0) into the next larger
// one, and glibc serialises its use of the zone data.
bool LocalTimeToSeconds(const SYSTEMTIME& time, Dst dst, int64_t* seconds) {
  tm local{};
  local.tm_year = static_cast<int>(time.wYear) - 1900;
  local.tm_mon = static_cast<int>(time.wMonth) - 1;
  local.tm_mday = time.wDay;
  local.tm_hour = time.wHour;
  local.tm_min = time.wMinute;
  local.tm_sec = time.wSecond;
  local.tm_isdst = dst == Dst::kNotInEffect ? 0 : -1;
  const time_t t = mktime(&local);
  // -1 is also 1969-12-31 23:59:59 UTC, outside the range either way.
  if (t == static_cast<time_t>(-1)) return false;
  const auto value = static_cast<int64_t>(t);
  if (value < kFirstSecond || value > kLastSecond) return false;
  if (seconds != nullptr) *seconds = value;
  return true;
}

}  // namespace port
