// rptsvc.dll's counts in a process that exports the client database
// double: as with a link-time binding, the module takes the process's own
// database calls, and gives the records back through them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "outside/rptsvc.h"
#include "platform/port.h"
#include "tests/doubles/clientdb_double.h"
#include "tests/util/testutil.h"

namespace {

using roster_test::Db;

// The view through which the test reads the data of report 5. Nothing checks the cast below, so
// the order and width of the fields must match what the module fills in.
struct VirusSummary {
  DWORD clientsWithDetections;
  DWORD newDetections;
  DWORD prevDetections;
};

// Builds a client record that differs from others only in its guid and its two virus counts.
CLIENTTABLEREC Client(const char* guid, DWORD prev, DWORD fresh) {
  CLIENTTABLEREC rec = roster_test::MakeRecord(guid, guid, 0x0A000001);
  rec.avInfo.dwPrevVirusCount = prev;
  rec.avInfo.dwNewVirusCount = fresh;
  return rec;
}

TEST(ReportServiceOverDoubleTest, CountsComeFromTheProcessesDatabaseCalls) {
  // The double is shared by the whole process, so it is emptied before the test adds its own
  // clients.
  Db().Reset();
  Db().PutClient(Client("guid-1", 1, 3));
  Db().PutClient(Client("guid-2", 0, 0));
  // ROSTER_MODULE_DIR must be set for this test, since the path is built from it directly.
  const std::string path = std::string(std::getenv("ROSTER_MODULE_DIR")) + "/rptsvc.dll";
  port::HMODULE module = port::LoadLibraryExW(roster_test::U(path).c_str(), nullptr, 0);
  ASSERT_NE(module, nullptr);
  auto create = reinterpret_cast<PFNCREATEREPORTOBJECT>(
      port::GetProcAddress(module, kCreateReportObjectName));
  auto release =
      reinterpret_cast<PFNFREEREPORTOBJECT>(port::GetProcAddress(module, kFreeReportObjectName));
  // Both exports are needed: one makes the object, the other gives it back.
  ASSERT_TRUE(create && release);
  void* object = nullptr;
  ASSERT_EQ(create(kReportObjectHandler, &object), 1);
  auto* h = static_cast<IReportHandler*>(object);

  DWORD count = 0;
  DWORD error = 0;
  EXPECT_EQ(h->ops->GetReportData(h, &count, &error), 1) << error;
  // Two clients are stored, but guid-2 has no detections, so the count is 1. The summary below
  // likewise gets its 3 and 1 from guid-1 alone.
  EXPECT_EQ(count, 1u);
  void* data = nullptr;
  ASSERT_EQ(h->ops->GetReportDataEx(h, 5, 0, &data, &error), 1) << error;
  const auto* summary = static_cast<const VirusSummary*>(data);
  EXPECT_EQ(summary->clientsWithDetections, 1u);
  EXPECT_EQ(summary->newDetections, 3u);
  EXPECT_EQ(summary->prevDetections, 1u);
  EXPECT_EQ(h->ops->FreeReportData(h, 5, 0, data), 1);
  // Checked after FreeReportData: by then each record list the double handed out must have come
  // back to it.
  EXPECT_EQ(Db().OutstandingLists(), 0);

  // The database's error value reaches the caller.
  Db().FailNext("DBGetClientRecordRange", 16);
  EXPECT_EQ(h->ops->GetReportData(h, &count, &error), 0);
  EXPECT_EQ(error, 16u);
  EXPECT_EQ(port::GetLastError(), 16u);

  // The object goes back before the module is unloaded, because its calls run code inside that
  // module.
  EXPECT_EQ(release(kReportObjectHandler, object), 1);
  EXPECT_EQ(port::FreeLibrary(module), 1);
}

}  // namespace
