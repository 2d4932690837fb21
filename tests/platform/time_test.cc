#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/port.h"

namespace {

SYSTEMTIME At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(year);
  t.wMonth = static_cast<WORD>(month);
  t.wDay = static_cast<WORD>(day);
  t.wHour = static_cast<WORD>(hour);
  t.wMinute = static_cast<WORD>(minute);
  t.wSecond = static_cast<WORD>(second);
  return t;
}

int64_t Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<int64_t>(timegm(&t));
}

// Sets TZ for one test and puts the old value back.
class TimeZoneTest : public ::testing::Test {
 protected:
  void SetZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  void SetUp() override {
    if (const char* old = std::getenv("TZ")) {
      saved_ = old;
      hadSaved_ = true;
    }
    ASSERT_EQ(access("/usr/share/zoneinfo/Europe/Berlin", R_OK), 0) << "tzdata is not installed";
  }
  void TearDown() override {
    if (hadSaved_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string saved_;
  bool hadSaved_ = false;
};

TEST_F(TimeZoneTest, DaylightSavingNotInEffect) {
  struct Case {
    const char* zone;
    SYSTEMTIME local;
    port::Dst dst;
    int64_t expected;
  };
  const Case cases[] = {
      // Summer: read as standard time, one hour off the clock on the wall.
      {"Europe/Berlin", At(2021, 7, 1, 12), port::Dst::kNotInEffect, Utc(2021, 7, 1, 11)},
      {"Europe/Berlin", At(2021, 7, 1, 12), port::Dst::kSystemDecides, Utc(2021, 7, 1, 10)},
      {"America/New_York", At(2021, 7, 1, 12), port::Dst::kNotInEffect, Utc(2021, 7, 1, 17)},
      {"America/New_York", At(2021, 7, 1, 12), port::Dst::kSystemDecides, Utc(2021, 7, 1, 16)},
      // Winter: standard time either way.
      {"Europe/Berlin", At(2021, 1, 15, 12), port::Dst::kNotInEffect, Utc(2021, 1, 15, 11)},
      {"Europe/Berlin", At(2021, 1, 15, 12), port::Dst::kSystemDecides, Utc(2021, 1, 15, 11)},
  };
  for (const Case& c : cases) {
    SetZone(c.zone);
    int64_t seconds = -1;
    ASSERT_TRUE(port::LocalTimeToSeconds(c.local, c.dst, &seconds)) << c.zone;
    EXPECT_EQ(seconds, c.expected) << c.zone << " month " << c.local.wMonth;
  }
}

TEST_F(TimeZoneTest, FieldsOutOfRangeCarry) {
  SetZone("UTC");
  struct Case {
    SYSTEMTIME local;
    int64_t expected;
  };
  const Case cases[] = {
      {At(2020, 13, 1), Utc(2021, 1, 1)},      // month 13: January of the next year
      {At(2021, 3, 0), Utc(2021, 2, 28)},      // day 0: last day of the month before
      {At(2024, 3, 0), Utc(2024, 2, 29)},      // ... in a leap year
      {At(2021, 1, 0), Utc(2020, 12, 31)},     // ... across a year
      {At(2021, 5, 31, 24), Utc(2021, 6, 1)},  // hour 24
      {At(2021, 5, 1, 0, 0, 3600), Utc(2021, 5, 1, 1)},
  };
  for (const Case& c : cases) {
    int64_t seconds = -1;
    ASSERT_TRUE(port::LocalTimeToSeconds(c.local, port::Dst::kNotInEffect, &seconds));
    EXPECT_EQ(seconds, c.expected) << c.local.wYear << "-" << c.local.wMonth << "-" << c.local.wDay;
  }
}

TEST_F(TimeZoneTest, RangeIs1970To3000Utc) {
  SetZone("UTC");
  struct Case {
    SYSTEMTIME local;
    bool ok;
  };
  const Case cases[] = {
      {SYSTEMTIME{}, false},   // all zero
      {At(1970, 1, 1), true},  // the first second
      {At(1969, 12, 31, 23, 59, 59), false},
      {At(3000, 12, 31, 23, 59, 59), true},  // the last second
      {At(3001, 1, 1), false},
      {At(3001, 6, 1), false},
      {At(65535, 12, 31), false},
  };
  for (const Case& c : cases) {
    int64_t seconds = -1;
    EXPECT_EQ(port::LocalTimeToSeconds(c.local, port::Dst::kNotInEffect, &seconds), c.ok)
        << c.local.wYear << "-" << c.local.wMonth << "-" << c.local.wDay;
  }
  int64_t last = 0;
  ASSERT_TRUE(
      port::LocalTimeToSeconds(At(3000, 12, 31, 23, 59, 59), port::Dst::kNotInEffect, &last));
  EXPECT_EQ(last, 32535215999);
  // The bound is in UTC: east of it, local midnight of 3001 is still 3000.
  SetZone("Europe/Berlin");
  EXPECT_TRUE(port::LocalTimeToSeconds(At(3001, 1, 1), port::Dst::kNotInEffect, &last));
  EXPECT_FALSE(port::LocalTimeToSeconds(At(3001, 1, 1, 1), port::Dst::kNotInEffect, &last));
  // West of it, the evening of 1969-12-31 is already 1970.
  SetZone("America/New_York");
  EXPECT_TRUE(port::LocalTimeToSeconds(At(1969, 12, 31, 19), port::Dst::kNotInEffect, &last));
  EXPECT_EQ(last, 0);
  EXPECT_FALSE(
      port::LocalTimeToSeconds(At(1969, 12, 31, 18, 59, 59), port::Dst::kNotInEffect, &last));
}

TEST_F(TimeZoneTest, DayOfWeekAndMillisecondsAreIgnored) {
  SetZone("Europe/Berlin");
  SYSTEMTIME a = At(2022, 3, 4, 5, 6, 7);
  SYSTEMTIME b = a;
  b.wDayOfWeek = 6;
  b.wMilliseconds = 999;
  int64_t sa = 0, sb = 1;
  ASSERT_TRUE(port::LocalTimeToSeconds(a, port::Dst::kNotInEffect, &sa));
  ASSERT_TRUE(port::LocalTimeToSeconds(b, port::Dst::kNotInEffect, &sb));
  EXPECT_EQ(sa, sb);
}

TEST_F(TimeZoneTest, LocalTimeMatchesCurrentTime) {
  SetZone("America/New_York");
  const int64_t before = port::CurrentTime();
  SYSTEMTIME now{};
  port::GetLocalTime(&now);
  const int64_t after = port::CurrentTime();
  int64_t seconds = 0;
  ASSERT_TRUE(port::LocalTimeToSeconds(now, port::Dst::kSystemDecides, &seconds));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
  EXPECT_LT(now.wMilliseconds, 1000);
  tm local{};
  const time_t t = static_cast<time_t>(seconds);
  localtime_r(&t, &local);
  EXPECT_EQ(now.wDayOfWeek, local.tm_wday);

  // A zone changed without tzset reaches the clock as it reaches the
  // conversion: the two never disagree by the zones' offset.
  setenv("TZ", "Asia/Tokyo", 1);
  const int64_t before2 = port::CurrentTime();
  port::GetLocalTime(&now);
  const int64_t after2 = port::CurrentTime();
  ASSERT_TRUE(port::LocalTimeToSeconds(now, port::Dst::kSystemDecides, &seconds));
  EXPECT_GE(seconds, before2);
  EXPECT_LE(seconds, after2);
}

// What mktime itself answers for standard time, for comparison with the
// conversion, which remembers intervals of known offset.
int64_t Mktime(const SYSTEMTIME& t) {
  tm local{};
  local.tm_year = t.wYear - 1900;
  local.tm_mon = t.wMonth - 1;
  local.tm_mday = t.wDay;
  local.tm_hour = t.wHour;
  local.tm_min = t.wMinute;
  local.tm_sec = t.wSecond;
  local.tm_isdst = 0;
  return static_cast<int64_t>(mktime(&local));
}

// Every second of a minute, around changes of offset and in zones with
// offsets that are not whole hours, answers what mktime answers; a zone
// changed between two calls counts at once.
TEST_F(TimeZoneTest, RememberedOffsetsAnswerAsMktime) {
  struct Case {
    const char* zone;
    SYSTEMTIME minute;  // seconds 0..59 of it are converted, twice
  };
  const Case cases[] = {
      {"Europe/Berlin", At(2021, 3, 28, 1, 59)},     // the minute before summer time
      {"Europe/Berlin", At(2021, 3, 28, 2, 30)},     // in the hour that summer time skips
      {"Europe/Berlin", At(2021, 10, 31, 2, 30)},    // in the hour that comes twice
      {"America/New_York", At(2021, 11, 7, 1, 30)},  // the same, west
      {"Australia/Lord_Howe", At(2021, 4, 4, 1, 45)},
      {"Asia/Kathmandu", At(2021, 6, 1, 12, 0)},   // +05:45
      {"Africa/Monrovia", At(1972, 1, 7, 0, 44)},  // -00:44:30 to 00:00 in this minute
      {"Africa/Monrovia", At(1971, 6, 1, 12, 0)},  // -00:44:30
      {"<-0044>0:44:30", At(2021, 6, 1, 12, 0)},   // a POSIX rule, not whole minutes
  };
  for (const Case& c : cases) {
    SetZone(c.zone);
    for (int pass = 0; pass < 2; ++pass) {
      for (WORD second = 0; second < 60; ++second) {
        SYSTEMTIME t = c.minute;
        t.wSecond = static_cast<WORD>((second * 37 + pass * 11) % 60);  // not in order
        int64_t seconds = -1;
        const int64_t expected = Mktime(t);  // -1: mktime refuses a time in a gap
        ASSERT_EQ(port::LocalTimeToSeconds(t, port::Dst::kNotInEffect, &seconds), expected != -1)
            << c.zone << " second " << t.wSecond;
        if (expected != -1) {
          ASSERT_EQ(seconds, expected) << c.zone << " second " << t.wSecond;
        }
      }
    }
  }
  const SYSTEMTIME noon = At(2021, 7, 1, 12);
  int64_t berlin = 0, tokyo = 0;
  SetZone("Europe/Berlin");
  ASSERT_TRUE(port::LocalTimeToSeconds(noon, port::Dst::kNotInEffect, &berlin));
  setenv("TZ", "Asia/Tokyo", 1);  // without tzset, as a caller may
  ASSERT_TRUE(port::LocalTimeToSeconds(noon, port::Dst::kNotInEffect, &tokyo));
  EXPECT_EQ(berlin - tokyo, 8 * 3600);
  unsetenv("TZ");
  tzset();
  int64_t unset = 0;
  ASSERT_TRUE(port::LocalTimeToSeconds(noon, port::Dst::kNotInEffect, &unset));
  EXPECT_EQ(unset, Mktime(noon));
}

// Local times of the given zone around its transitions in some random
// years: the minutes and days where an offset can be wrong.
std::vector<SYSTEMTIME> NearTransitions(std::mt19937_64& random, int years) {
  std::vector<SYSTEMTIME> out;
  for (int i = 0; i < years; ++i) {
    const int year = 1969 + static_cast<int>(random() % 75);
    time_t t = Utc(year, 1, 1);
    tm before{};
    localtime_r(&t, &before);
    for (int hour = 1; hour <= 366 * 24; ++hour) {
      const time_t u = t + 3600;
      tm after{};
      localtime_r(&u, &after);
      if (after.tm_gmtoff != before.tm_gmtoff || after.tm_isdst != before.tm_isdst) {
        for (int n = 0; n < 60; ++n) {
          // Within three hours, then within four days, of the change.
          const int64_t spread = n < 30 ? 3 * 3600 : 4 * 86400;
          const auto at = static_cast<time_t>(u + before.tm_gmtoff - spread +
                                              static_cast<int64_t>(random() % (2 * spread)));
          tm local{};
          gmtime_r(&at, &local);
          out.push_back(At(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                           local.tm_min, local.tm_sec));
        }
      }
      t = u;
      before = after;
    }
  }
  return out;
}

// Mostly within one of `years`, as a console's time stamps are, else
// anywhere from 1965 to 3005; fields out of range now and then (month 0 or
// 13, day 0 or 32, hour 24, seconds far above 59).
SYSTEMTIME AnyTime(std::mt19937_64& random, const std::vector<int>& years) {
  int year = years[random() % years.size()];
  if (random() % 10 == 0) {
    year = random() % 2 == 0 ? 2990 + static_cast<int>(random() % 15)
                             : 1965 + static_cast<int>(random() % 90);
  }
  SYSTEMTIME t = At(year, 1 + static_cast<int>(random() % 12), 1 + static_cast<int>(random() % 28),
                    static_cast<int>(random() % 24), static_cast<int>(random() % 60),
                    static_cast<int>(random() % 60));
  switch (random() % 8) {
    case 0:
      t.wMonth = static_cast<WORD>(random() % 2 == 0 ? 0 : 13);
      break;
    case 1:
      t.wDay = static_cast<WORD>(random() % 2 == 0 ? 0 : 32);
      break;
    case 2:
      t.wHour = 24;
      break;
    case 3:
      t.wSecond = static_cast<WORD>(60 + random() % 65476);
      break;
    default:
      break;
  }
  return t;
}

// A zone that counts leap seconds: a span known before the first of them
// (1972-06-30) must not answer for a time after it.
TEST_F(TimeZoneTest, LeapSecondsEndASpan) {
  SetZone("right/UTC");
  for (const SYSTEMTIME& t :
       {At(1972, 6, 15, 12, 0), At(1972, 8, 1, 12, 0), At(1973, 2, 1, 12, 0)}) {
    int64_t seconds = -1;
    ASSERT_TRUE(port::LocalTimeToSeconds(t, port::Dst::kNotInEffect, &seconds));
    EXPECT_EQ(seconds, Mktime(t)) << t.wYear << "-" << t.wMonth;
  }
}

// Random times in zones of every kind answer exactly what mktime answers,
// with the zone changed between calls (without tzset) now and then.
TEST_F(TimeZoneTest, StandardTimeAnswersAsMktimeOnRandomTimes) {
  const char* const zones[] = {
      "UTC",
      "Europe/Berlin",
      "America/New_York",
      "Europe/Dublin",        // negative summer time: winter has the flag
      "Australia/Lord_Howe",  // half-hour summer time
      "Asia/Kathmandu",
      "Asia/Kolkata",
      "America/St_Johns",
      "Pacific/Chatham",
      "Africa/Monrovia",  // 1972: -00:44:30 to 00:00
      "America/Caracas",  // 2007 back by half an hour, 2016 forward
      "Pacific/Apia",     // 2011: a whole day skipped
      "Africa/Casablanca",
      "America/Sao_Paulo",
      "America/Cambridge_Bay",  // 2000: spans shorter than a week
      "<-0044>0:44:30",
      "EST5EDT,M3.2.0,M11.1.0",
      "CET-1CEST,M3.5.0,M10.5.0/3",
      "<+1030>-10:30<+11>,M10.1.0,M4.1.0",
      "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1",
      "right/UTC",  // leap seconds counted: each one moves the offset
      "right/Europe/Berlin",
  };
  std::mt19937_64 random(20260101);
  for (const char* zone : zones) {
    SetZone(zone);
    std::vector<SYSTEMTIME> times = NearTransitions(random, 6);
    const std::vector<int> years = {1969 + static_cast<int>(random() % 75),
                                    1969 + static_cast<int>(random() % 75), 2026};
    for (int i = 0; i < 3000; ++i) times.push_back(AnyTime(random, years));
    std::shuffle(times.begin(), times.end(), random);
    for (size_t i = 0; i < times.size(); ++i) {
      const SYSTEMTIME& t = times[i];
      if (i % 500 == 250) {
        setenv("TZ", "Asia/Tokyo", 1);  // another zone for a moment
        int64_t tokyo = 0;
        const bool ok = port::LocalTimeToSeconds(t, port::Dst::kNotInEffect, &tokyo);
        const int64_t expected = Mktime(t);
        ASSERT_EQ(ok, expected >= 0 && expected <= port::kLastCalendarSecond);
        if (ok) {
          ASSERT_EQ(tokyo, expected);
        }
        setenv("TZ", zone, 1);
      }
      int64_t seconds = -1;
      const bool ok = port::LocalTimeToSeconds(t, port::Dst::kNotInEffect, &seconds);
      const int64_t expected = Mktime(t);
      const bool inRange = expected >= 0 && expected <= port::kLastCalendarSecond;
      ASSERT_EQ(ok, inRange) << zone << " " << t.wYear << "-" << t.wMonth << "-" << t.wDay << " "
                             << t.wHour << ":" << t.wMinute << ":" << t.wSecond;
      if (ok) {
        ASSERT_EQ(seconds, expected) << zone << " " << t.wYear << "-" << t.wMonth << "-" << t.wDay
                                     << " " << t.wHour << ":" << t.wMinute << ":" << t.wSecond;
      }
    }
  }
}

TEST(SystemInfoTest, ArchitecturePageSizeProcessors) {
  port::SYSTEM_INFO info{};
  port::GetNativeSystemInfo(&info);
  // The kernel's architecture: an i386 build on an x86_64 kernel is told 9.
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  const std::string machine = names.machine;
  if (machine == "x86_64") {
    EXPECT_EQ(info.wProcessorArchitecture, port::kProcessorArchitectureAmd64);
  } else if (machine == "i686" || machine == "i386") {
    EXPECT_EQ(info.wProcessorArchitecture, port::kProcessorArchitectureIntel);
  }
  EXPECT_EQ(info.dwPageSize, static_cast<DWORD>(sysconf(_SC_PAGESIZE)));
  EXPECT_GE(info.dwNumberOfProcessors, 1u);
}

}  // namespace
