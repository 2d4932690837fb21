// What the removal tests share: clients last seen a given time ago (local
// time in a fixed zone without daylight saving time), a console root with
// our report service and event message module, and the event log read back
// through the report service's reader.
#ifndef ROSTER_TESTS_INACTIVE_INACTIVE_FIXTURE_H_
#define ROSTER_TESTS_INACTIVE_INACTIVE_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "console/rptsvc/rptsvc.h"
#include "platform/port.h"
#include "roster/record.h"
#include "tests/console/console_testing.h"
#include "tests/util/testutil.h"

namespace inactive_test {

inline constexpr int64_t kMinute = 60;
inline constexpr int64_t kHour = 3600;

// Now minus `seconds`, as the local calendar time a client record holds.
inline CLIENTTIME LocalAgo(int64_t seconds) {
  const time_t then = static_cast<time_t>(port::CurrentTime() - seconds);
  tm local{};
  localtime_r(&then, &local);
  CLIENTTIME t{};
  t.st.wYear = static_cast<WORD>(local.tm_year + 1900);
  t.st.wMonth = static_cast<WORD>(local.tm_mon + 1);
  t.st.wDay = static_cast<WORD>(local.tm_mday);
  t.st.wHour = static_cast<WORD>(local.tm_hour);
  t.st.wMinute = static_cast<WORD>(local.tm_min);
  t.st.wSecond = static_cast<WORD>(local.tm_sec);
  t.st.wDayOfWeek = 9;  // ignored
  t.wReserved = 0xBEEF;
  return t;
}

inline CLIENTTABLEREC Client(const std::string& guid, const std::string& name, CLIENTTIME last,
                             DWORD type = CT_AV_CLIENT, uint32_t seed = 1) {
  CLIENTTABLEREC rec = roster_test::MakeRecord(guid, name, 0x0A000001, seed);
  rec.caInfo.dwClientType = type;
  rec.caInfo.stLastConnection = last;
  return rec;
}

inline void InstallModules(const roster_test::TempConsoleRoot& root) {
  const char* built = std::getenv("ROSTER_MODULE_DIR");  // set by ctest
  ASSERT_NE(built, nullptr) << "ROSTER_MODULE_DIR names the built modules";
  const std::filesystem::path dir = built;
  for (const char* name : {"rptsvc.dll", "evtmsg.dll"}) {
    std::filesystem::copy_file(dir / name, root.File(name),
                               std::filesystem::copy_options::overwrite_existing);
  }
}

struct Event {
  int64_t time;
  DWORD type;
  std::u16string text;
};

inline BOOLEAN ROSTER_CALL CollectEvent(uintptr_t context, const SERVEREVENTREC* e) {
  reinterpret_cast<std::vector<Event>*>(context)->push_back(
      {e->tTime, e->dwEventType, e->strMessage});
  return 1;
}

// The console root's event log, through rptsvc.dll's reader.
inline std::vector<Event> ReadEvents(const roster_test::TempConsoleRoot& root) {
  std::vector<Event> events;
  port::HMODULE module =
      port::LoadLibraryExW(roster_test::U(root.File("rptsvc.dll")).c_str(), nullptr, 0);
  EXPECT_NE(module, nullptr);
  if (module == nullptr) return events;
  auto read = reinterpret_cast<PFNREADSERVEREVENTLOG>(
      port::GetProcAddress(module, kReadServerEventLogName));
  EXPECT_NE(read, nullptr);
  DWORD error = 0;
  if (read != nullptr) {
    EXPECT_EQ(read(CollectEvent, reinterpret_cast<uintptr_t>(&events), &error), 1) << error;
  }
  port::FreeLibrary(module);
  return events;
}

// A zone three hours east of UTC, never on daylight saving time.
class FixedZone {
 public:
  FixedZone() { tzset(); }

 private:
  roster_test::ScopedEnv tz_{"TZ", "RST-3"};
};

}  // namespace inactive_test

#endif  // ROSTER_TESTS_INACTIVE_INACTIVE_FIXTURE_H_
