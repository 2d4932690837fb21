// The health summary against the client database double and the test
// module copied into a fresh console root as netenum.dll, rptsvc.dll and
// umstat.dll, answering what HealthTestState says.
#ifndef ROSTER_TESTS_HEALTH_HEALTH_FIXTURE_H_
#define ROSTER_TESTS_HEALTH_HEALTH_FIXTURE_H_

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/port.h"
#include "roster/health.h"
#include "tests/doubles/clientdb_double.h"
#include "tests/util/testutil.h"
#include "tests/doubles/trace_capture.h"
#include "tests/health/health_test_state.h"

namespace health_test {

using roster_test::Db;
using roster_test::Traces;

inline HealthTestState& State() { return *HealthTestStateOf(); }

inline SYSTEMTIME Date(int year, int month, int day, int hour = 12) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(year);
  t.wMonth = static_cast<WORD>(month);
  t.wDay = static_cast<WORD>(day);
  t.wHour = static_cast<WORD>(hour);
  return t;
}

// Today (UTC, which the fixture makes the local zone) moved by `days`, and
// by `extraSeconds` more into the past.
inline SYSTEMTIME DaysAgo(int days, int extraSeconds = 0) {
  const time_t t = std::time(nullptr) - static_cast<time_t>(days) * 86400 - extraSeconds;
  tm utc{};
  gmtime_r(&t, &utc);
  SYSTEMTIME s{};
  s.wYear = static_cast<WORD>(utc.tm_year + 1900);
  s.wMonth = static_cast<WORD>(utc.tm_mon + 1);
  s.wDay = static_cast<WORD>(utc.tm_mday);
  s.wHour = static_cast<WORD>(utc.tm_hour);
  s.wMinute = static_cast<WORD>(utc.tm_min);
  s.wSecond = static_cast<WORD>(utc.tm_sec);
  return s;
}

// A client of type `type`; `protectedState` puts the AV product bit in
// wAVFlags, `secured` the security-protection flags; `hoursSinceUpdate`
// dates the last update.
inline CLIENTTABLEREC Client(const std::string& guid, DWORD type, bool productPresent,
                             int hoursSinceUpdate, bool secured = false) {
  CLIENTTABLEREC rec{};
  std::memcpy(rec.caInfo.szClientGUID, guid.c_str(), guid.size() + 1);
  rec.caInfo.dwClientType = type;
  rec.avInfo.wAVFlags = productPresent ? AV_FLAG_PRODUCT_PRESENT : 0;
  rec.avInfo.dwAVFlagsA = secured ? 0x441 : 0x001;
  const time_t t = std::time(nullptr) - static_cast<time_t>(hoursSinceUpdate) * 3600;
  tm utc{};
  gmtime_r(&t, &utc);
  SYSTEMTIME s{};
  s.wYear = static_cast<WORD>(utc.tm_year + 1900);
  s.wMonth = static_cast<WORD>(utc.tm_mon + 1);
  s.wDay = static_cast<WORD>(utc.tm_mday);
  s.wHour = static_cast<WORD>(utc.tm_hour);
  s.wMinute = static_cast<WORD>(utc.tm_min);
  rec.avInfo.stLastUpdate.st = s;
  return rec;
}

class HealthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) savedTz_ = tz, hadTz_ = true;
    setenv("TZ", "UTC", 1);
    tzset();
    Db().Reset();
    port::ClearFaults();
    std::memset(&State(), 0, sizeof State());
    Install("webconsole/cgi/netenum.dll");
    Install("rptsvc.dll");
    Install("umstat.dll");
    Traces::Clear();
  }
  void TearDown() override {
    port::ClearFaults();
    if (hadTz_) {
      setenv("TZ", savedTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // The test module under a module name of the console root. A new file,
  // never one rewritten in place: the enumerator may still be mapped.
  void Install(const std::string& relative) {
    std::filesystem::remove(root_.File(relative));
    std::filesystem::copy_file(HEALTH_TEST_MODULE, root_.File(relative));
  }
  void Uninstall(const std::string& relative) { std::filesystem::remove(root_.File(relative)); }

  // Whether the process still has the module of that file loaded.
  bool Loaded(const std::string& relative) const {
    void* h = dlopen(root_.File(relative).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h != nullptr;
  }

  // N clients in the database: the first `outdated` protected ones last
  // updated 100 hours ago, the rest an hour ago.
  void PutClients(int n, int outdated = 0, int secured = 0) {
    for (int i = 0; i < n; ++i) {
      Db().PutClient(Client("guid-" + std::to_string(i), CT_AV_CLIENT, true, i < outdated ? 100 : 1,
                            i < secured));
    }
  }

  void PutStatus(DWORD kind, SYSTEMTIME date) {
    HealthTestNode& node = State().nodes[State().nodeCount++];
    node.kind = kind;
    node.date = date;
  }

  // Nothing that a call acquired is still held: handlers, data blocks,
  // status lists, record lists, and the two modules loaded for one call.
  void ExpectNothingHeld() const {
    EXPECT_EQ(State().handlersOut, 0);
    EXPECT_EQ(State().dataOut, 0);
    EXPECT_EQ(State().listsOut, 0);
    EXPECT_EQ(Db().OutstandingLists(), 0);
    EXPECT_FALSE(Loaded("rptsvc.dll"));
    EXPECT_FALSE(Loaded("umstat.dll"));
  }

  roster_test::TempConsoleRoot root_;
  HEALTHSUMMARY summary_{};

 private:
  std::string savedTz_;
  bool hadTz_ = false;
};

}  // namespace health_test

#endif  // ROSTER_TESTS_HEALTH_HEALTH_FIXTURE_H_
