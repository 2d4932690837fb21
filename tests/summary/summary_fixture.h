// What the summary tests share: a time zone set for the test, last-update
// stamps a given number of seconds in the past written as local standard
// time (the way the library reads them), records of each kind, and the
// console server's update date file.
#ifndef ROSTER_TESTS_SUMMARY_SUMMARY_FIXTURE_H_
#define ROSTER_TESTS_SUMMARY_SUMMARY_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "roster/record.h"
#include "tests/util/testutil.h"

namespace summary_test {

constexpr int64_t kMinute = 60;
constexpr int64_t kHour = 3600;

// Sets TZ while it lives.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) {
      saved_ = old;
      hadSaved_ = true;
    }
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (hadSaved_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

 private:
  std::string saved_;
  bool hadSaved_ = false;
};

// Zones with and without daylight saving time; the stamps are standard time
// in each, so a summer date is not read an hour off.
inline constexpr const char* kZones[] = {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3",
                                         "EST5EDT,M3.2.0,M11.1.0", "NPT-5:45"};

// `ago` seconds before now (negative: in the future), as local standard time
// of the current TZ.
inline SYSTEMTIME StampAgo(int64_t ago) {
  tzset();
  const time_t standard = static_cast<time_t>(std::time(nullptr) - ago - timezone);
  tm t{};
  gmtime_r(&standard, &t);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(t.tm_year + 1900);
  st.wMonth = static_cast<WORD>(t.tm_mon + 1);
  st.wDayOfWeek = static_cast<WORD>(t.tm_wday);
  st.wDay = static_cast<WORD>(t.tm_mday);
  st.wHour = static_cast<WORD>(t.tm_hour);
  st.wMinute = static_cast<WORD>(t.tm_min);
  st.wSecond = static_cast<WORD>(t.tm_sec);
  return st;
}

// A record of the given type and status whose product is present or not,
// last updated `ago` seconds ago.
inline CLIENTTABLEREC Client(const std::string& guid, DWORD type, DWORD status, bool product,
                             int64_t ago, uint32_t seed = 1) {
  CLIENTTABLEREC rec = roster_test::MakeRecord(guid, "pc-" + guid, 0x0A000000u + seed, seed);
  rec.caInfo.wGroupID = 0;  // the default group: the database refuses a missing one
  rec.caInfo.dwClientType = type;
  rec.caInfo.dwStatus = status;
  rec.avInfo.wAVFlags = product ? 0x1 : 0x0;
  rec.avInfo.stLastUpdate.st = StampAgo(ago);
  return rec;
}

inline CLIENTTABLEREC WithZeroStamp(CLIENTTABLEREC rec) {
  std::memset(&rec.avInfo.stLastUpdate, 0, sizeof(rec.avInfo.stLastUpdate));
  return rec;
}

// The console server's update date file of libupdinfo.so: a date `ago`
// seconds back in local standard time, or any text given.
inline void WriteServerDate(const roster_test::TempConsoleRoot& root, int64_t ago) {
  const SYSTEMTIME st = StampAgo(ago);
  char line[64];
  std::snprintf(line, sizeof(line), "UpdateDate=%04u-%02u-%02u %02u:%02u:%02u\n", st.wYear,
                st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
  const std::string text = line;
  roster_test::WriteFileBytes(root.ConfigDir() + "serverupdate.ini",
                              std::vector<uint8_t>(text.begin(), text.end()));
}
inline void WriteServerDateText(const roster_test::TempConsoleRoot& root, const std::string& text) {
  roster_test::WriteFileBytes(root.ConfigDir() + "serverupdate.ini",
                              std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace summary_test

#endif  // ROSTER_TESTS_SUMMARY_SUMMARY_FIXTURE_H_
