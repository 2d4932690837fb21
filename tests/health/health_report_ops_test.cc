// The report service's health operations through rptsvc.dll and the real
// client database: what each count counts, and what each operation
// refuses.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "outside/clientdb.h"
#include "outside/health_modules.h"
#include "platform/port.h"
#include "tests/util/testutil.h"

namespace {

// Drives rptsvc.dll through its two exported entry points and through the operation tables of the
// objects they make. SetUp loads the module and resolves the entry points; a test then creates a
// handler, calls through its ops and gives it back before TearDown unloads the code behind it.
// Connection times are built in UTC down to the minute, and the fixture sets TZ to UTC so that
// local time agrees with them.
SYSTEMTIME HoursAgo(int hours) {
  const time_t t = std::time(nullptr) - static_cast<time_t>(hours) * 3600;
  tm utc{};
  gmtime_r(&t, &utc);
  SYSTEMTIME s{};
  s.wYear = static_cast<WORD>(utc.tm_year + 1900);
  s.wMonth = static_cast<WORD>(utc.tm_mon + 1);
  s.wDay = static_cast<WORD>(utc.tm_mday);
  s.wHour = static_cast<WORD>(utc.tm_hour);
  s.wMinute = static_cast<WORD>(utc.tm_min);
  return s;
}

// Mirrors the start of the health data block. It is filled with memcpy, so the order and width of
// the members must match what the module writes.
struct VirusSummary {
  DWORD clientsWithDetections;
  DWORD newDetections;
  DWORD prevDetections;
};

class HealthReportOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    const std::string path = std::string(std::getenv("ROSTER_MODULE_DIR")) + "/rptsvc.dll";
    module_ = port::LoadLibraryExW(roster_test::U(path).c_str(), nullptr, 0);
    ASSERT_NE(module_, nullptr);
    create_ = reinterpret_cast<PFNCREATEREPORTOBJECT>(
        port::GetProcAddress(module_, kCreateReportObjectName));
    free_ =
        reinterpret_cast<PFNFREEREPORTOBJECT>(port::GetProcAddress(module_, kFreeReportObjectName));
    ASSERT_TRUE(create_ && free_);
  }
  void TearDown() override {
    port::FreeLibrary(module_);
    unsetenv("TZ");
    tzset();
  }

  // A failed ASSERT leaves only this helper: the test is marked as failed but its body goes on.
  void PutClient(const char* guid, DWORD prev, DWORD fresh, int connectedHoursAgo) {
    CLIENTTABLEREC rec{};
    std::strcpy(rec.caInfo.szClientGUID, guid);
    rec.caInfo.dwClientType = CT_AV_CLIENT;
    rec.caInfo.stLastConnection.st = HoursAgo(connectedHoursAgo);
    rec.avInfo.dwPrevVirusCount = prev;
    rec.avInfo.dwNewVirusCount = fresh;
    DWORD error = 0;
    ASSERT_EQ(DBInsertClientRecord(&rec, &error), 1) << error;
  }

  roster_test::TempConsoleRoot root_;
  port::HMODULE module_ = nullptr;
  PFNCREATEREPORTOBJECT create_ = nullptr;
  PFNFREEREPORTOBJECT free_ = nullptr;
};

TEST_F(HealthReportOpsTest, CountsFromTheClientsVirusReports) {
  PutClient("guid-1", 0, 4, 1);             // new detections, seen an hour ago
  PutClient("guid-2", 0, 0xFFFFFFFFu, 23);  // new detections, seen 23 hours ago
  PutClient("guid-3", 5, 0, 1);             // earlier detections only
  PutClient("guid-4", 0, 1, 25);            // new detections, seen 25 hours ago
  PutClient("guid-5", 0, 0, 1);             // none

  void* report = nullptr;
  ASSERT_EQ(create_(kReportObjectHandler, &report), 1);
  auto* h = static_cast<IReportHandler*>(report);
  DWORD count = 0, error = 0;
  // This count has no time limit: guid-4, last seen 25 hours ago, is in it, while guid-3 with
  // earlier detections only is not.
  ASSERT_EQ(h->ops->GetReportData(h, &count, &error), 1);
  EXPECT_EQ(count, 3u);  // 1, 2, 4
  void* data = nullptr;
  ASSERT_EQ(h->ops->GetReportDataEx(h, kReportDataKindHealth, 0, &data, &error), 1);
  VirusSummary summary{};
  std::memcpy(&summary, data, sizeof summary);
  // Earlier detections are enough here, so only guid-5 stays out.
  EXPECT_EQ(summary.clientsWithDetections, 4u);   // 1 to 4
  // 4 + 0xFFFFFFFF + 1 would wrap to 4 in 32 bits.
  EXPECT_EQ(summary.newDetections, 0xFFFFFFFFu);  // stops at the ceiling
  EXPECT_EQ(summary.prevDetections, 5u);
  EXPECT_EQ(h->ops->FreeReportData(h, kReportDataKindHealth, 0, data), 1);
  EXPECT_EQ(h->ops->FreeReportData(h, kReportDataKindHealth, 0, data), 0);  // given back already
  EXPECT_EQ(free_(kReportObjectHandler, report), 1);

  void* cloud = nullptr;
  ASSERT_EQ(create_(kReportObjectCloudHandler, &cloud), 1);
  auto* c = static_cast<ICloudReportHandler*>(cloud);
  ASSERT_EQ(c->ops->GetMachineCntAffectedInLast24Hours(c, &count), 1);
  EXPECT_EQ(count, 2u);  // 1 and 2: new detections reported within 24 hours
  EXPECT_EQ(c->ops->Reserved0(c), 0);
  // The refused release must leave the object intact, since the next line frees it under its own
  // type.
  EXPECT_EQ(free_(kReportObjectHandler, cloud), 0);  // not the type it was made as
  EXPECT_EQ(free_(kReportObjectCloudHandler, cloud), 1);
}

TEST_F(HealthReportOpsTest, Refusals) {
  void* report = nullptr;
  ASSERT_EQ(create_(kReportObjectHandler, &report), 1);
  auto* h = static_cast<IReportHandler*>(report);
  DWORD error = 0;
  // Starting from a non-null pointer shows that a refusal writes null to it.
  void* data = reinterpret_cast<void*>(1);
  EXPECT_EQ(h->ops->GetReportDataEx(h, 4, 0, &data, &error), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(error, 50u);
  // The kind is valid this time and the reserved argument is not 0. The error differs from the one
  // for an unknown kind, 87 against 50.
  EXPECT_EQ(h->ops->GetReportDataEx(h, kReportDataKindHealth, 1, &data, &error), 0);
  EXPECT_EQ(error, 87u);
  // A block that the module never handed out must be refused, not freed; this one lives on the
  // stack.
  DWORD foreign[3] = {};
  EXPECT_EQ(h->ops->FreeReportData(h, kReportDataKindHealth, 0, foreign), 0);
  EXPECT_EQ(h->ops->GetReportData(h, nullptr, &error), 0);

  // No console root: the database cannot be reached, and says why.
  unsetenv("ROSTER_CONSOLE_ROOT");
  DWORD count = 0;
  // The handler was made while the root was set, so the root is looked up at the call and not kept
  // from creation.
  EXPECT_EQ(h->ops->GetReportData(h, &count, &error), 0);
  EXPECT_EQ(error, kDbErrorNoConsole);
  setenv("ROSTER_CONSOLE_ROOT", root_.path().c_str(), 1);
  EXPECT_EQ(free_(kReportObjectHandler, report), 1);
}

}  // namespace
