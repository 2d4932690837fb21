// The health summary through the real libroster.so, libclientdb.so and our
// three sibling modules, in a fresh console root: every member as worked
// out by hand from what was seeded.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/clientdb.h"
#include "platform/port.h"
#include "roster/roster.h"
#include "roster/umstat.h"
#include "tests/util/testutil.h"
#include "tests/doubles/trace_capture.h"

namespace {

namespace fs = std::filesystem;
using roster_test::U;

SYSTEMTIME HoursAgo(int hours) {
  const time_t t = std::time(nullptr) - static_cast<time_t>(hours) * 3600;
  tm utc{};
  gmtime_r(&t, &utc);
  SYSTEMTIME s{};
  s.wYear = static_cast<WORD>(utc.tm_year + 1900);
  s.wMonth = static_cast<WORD>(utc.tm_mon + 1);
  s.wDayOfWeek = static_cast<WORD>(utc.tm_wday);
  s.wDay = static_cast<WORD>(utc.tm_mday);
  s.wHour = static_cast<WORD>(utc.tm_hour);
  s.wMinute = static_cast<WORD>(utc.tm_min);
  s.wSecond = static_cast<WORD>(utc.tm_sec);
  return s;
}

struct Seed {
  const char* guid;
  DWORD type;
  WORD avFlags;
  int updatedHoursAgo;
  DWORD avFlagsA;
  DWORD prevViruses;
  DWORD newViruses;
  int connectedHoursAgo;
};

class HealthEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    const fs::path modules = std::getenv("ROSTER_MODULE_DIR");
    fs::copy_file(modules / "rptsvc.dll", root_.File("rptsvc.dll"));
    fs::copy_file(modules / "umstat.dll", root_.File("umstat.dll"));
    fs::copy_file(modules / "netenum.dll", root_.File("webconsole/cgi/netenum.dll"));
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }

  void PutClient(const Seed& s) {
    CLIENTTABLEREC rec{};
    std::strcpy(rec.caInfo.szClientGUID, s.guid);
    roster_test::SetName(rec.caInfo.wszComputerName, s.guid);
    rec.caInfo.dwClientType = s.type;
    rec.caInfo.stLastConnection.st = HoursAgo(s.connectedHoursAgo);
    rec.avInfo.wAVFlags = s.avFlags;
    rec.avInfo.stLastUpdate.st = HoursAgo(s.updatedHoursAgo);
    rec.avInfo.dwAVFlagsA = s.avFlagsA;
    rec.avInfo.dwPrevVirusCount = s.prevViruses;
    rec.avInfo.dwNewVirusCount = s.newViruses;
    DWORD error = 0;
    ASSERT_EQ(DBInsertClientRecord(&rec, &error), 1) << error;
  }

  // The update manager's status as its service records it.
  void WriteStatus(const std::vector<UMSTATUSENTRY>& entries) {
    port::HMODULE umstat = port::LoadLibraryExW(U(root_.File("umstat.dll")).c_str(), nullptr, 0);
    ASSERT_NE(umstat, nullptr);
    using PfnWrite = BOOLEAN(ROSTER_CALL*)(const WCHAR*, const UMSTATUSENTRY*, DWORD);
    auto write = reinterpret_cast<PfnWrite>(port::GetProcAddress(umstat, "WriteStatusInfo"));
    ASSERT_NE(write, nullptr);
    const std::u16string path = U(root_.ConfigDir() + UMSTATUS_FILE_NAME);
    EXPECT_EQ(write(path.c_str(), entries.data(), static_cast<DWORD>(entries.size())), 1);
    port::FreeLibrary(umstat);
  }

  roster_test::TempConsoleRoot root_;
};

TEST_F(HealthEndToEndTest, EveryMemberAsWorkedOutByHand) {
  // guid, type, wAVFlags, updated, dwAVFlagsA, old and new viruses, connected
  const Seed seeds[] = {
      // protected, up to date, secured, new viruses reported 2 hours ago
      {"guid-a", CT_AV_CLIENT, 1, 1, 0x441, 0, 2, 2},
      // protected, out of date, not every security bit, only old viruses
      {"guid-b", CT_AV_CLIENT, 1, 100, 0x041, 3, 0, 1},
      // no product: never out of date; secured; new viruses 30 hours ago
      {"guid-c", CT_AV_CLIENT, 0, 500, 0x441, 0, 1, 30},
      // the update manager: not a protected client; secured
      {"guid-d", CT_UPDATE_MANAGER, 1, 500, 0x443, 0, 0, 1},
  };
  for (const Seed& s : seeds) PutClient(s);
  // Three lines, one machine twice: two unprotected machines.
  const std::string list = "PRINTER-7\t10.0.0.7\nlab-pc\nLAB-PC\t10.0.0.9\n";
  roster_test::WriteFileBytes(root_.ConfigDir() + "unmanaged.txt",
                              std::vector<uint8_t>(list.begin(), list.end()));
  WriteStatus({{UM_PLATFORM_32BIT, HoursAgo(2 * 24), u"7.1.1", u"x86"},
               {UM_PLATFORM_64BIT, HoursAgo(5 * 24), u"7.1.2", u"x64"}});

  HEALTHSUMMARY s;
  std::memset(&s, 0xCD, sizeof s);
  ASSERT_EQ(GetORVHealthSummary(&s, 72), 1);
  EXPECT_EQ(+s.dwTotalMachines, 6u);  // 4 managed + 2 found
  EXPECT_EQ(+s.bManagedPercent, 66);  // 4 of 6, truncated
  EXPECT_EQ(+s.dwManagedClients, 4u);
  EXPECT_EQ(+s.wOutdatedClients, 1);  // guid-b
  EXPECT_EQ(+s.bReservedA, 0);
  EXPECT_EQ(+s.dwReservedA, 0u);
  EXPECT_EQ(+s.dwReportCount, 2u);  // new viruses: a, c
  EXPECT_EQ(+s.bReportPercent, 50);
  EXPECT_EQ(+s.dwAffectedLast24Hours, 1u);  // new viruses and seen within 24 hours: a
  EXPECT_EQ(+s.bAffectedPercent, 25);
  EXPECT_EQ(+s.wVirusDbAgeDays, 5);   // the 64-bit entry
  EXPECT_EQ(+s.dwReportExCount, 3u);  // any viruses: a, b, c
  EXPECT_EQ(+s.bReportExPercent, 75);
  EXPECT_EQ(+s.dwProtectionCount, 3u);  // every bit of 0x441: a, c, d
  EXPECT_EQ(+s.bProtectionPercent, 75);
  EXPECT_EQ(+s.dwReservedB, 0u);
  EXPECT_TRUE(roster_test::Traces::Texts(1).size() == 3u)  // the three date lines
      << ::testing::PrintToString(roster_test::Traces::Texts(1));
}

TEST_F(HealthEndToEndTest, FreshConsoleWithNothingRecorded) {
  HEALTHSUMMARY s;
  std::memset(&s, 0xCD, sizeof s);
  ASSERT_EQ(GetORVHealthSummary(&s, 72), 1);
  HEALTHSUMMARY zero{};
  EXPECT_EQ(std::memcmp(&s, &zero, sizeof s), 0);
  // No update status yet, and nothing matched the protection query.
  EXPECT_TRUE(roster_test::Traces::Contains(1, "pfnReadStatusInfo failed."));
  EXPECT_TRUE(roster_test::Traces::Contains(1, "DBGetClientsFor failed (bySecurityProtection)."));
}

}  // namespace
