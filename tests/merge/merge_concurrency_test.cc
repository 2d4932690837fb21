// Merges for one client from two threads: each fetches what the other
// wrote, so no report's change is lost.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/merge/merge_fixture.h"

namespace merge_test {
namespace {

using roster_test::Db;

TEST(MergeConcurrencyTest, TwoThreadsRaisingDifferentTasksLoseNothing) {
  Db().Reset();
  Db().PutGroup(kGroup, kPolicy);
  CLIENTTABLEREC stored = Record(7);
  stored.caInfo.dwfOfflineTask = 0;
  Db().PutClient(stored);
  // Widen the span between a merge's fetch and its write, where a second
  // merge that did not wait would fetch the same stored record.
  Db().Before("DBGetOSInfo", [] { std::this_thread::sleep_for(std::chrono::microseconds(500)); });

  // Thread t raises bits 16t to 16t+15, one report each: previous report
  // without the bit, new report with it.
  auto raise = [](unsigned first) {
    CLIENTTABLEREC old = Record(11);
    for (unsigned bit = first; bit < first + 16; ++bit) {
      old.caInfo.dwfOfflineTask = 0;
      CLIENTTABLEREC now = old;
      now.caInfo.dwfOfflineTask = QWORD{1} << bit;
      DWORD error = 0;
      EXPECT_EQ(MergeAndUpdateClientRecordEx(kGuid, &old, &now, 0, &error), 1);
    }
  };
  std::thread a(raise, 0);
  std::thread b(raise, 16);
  a.join();
  b.join();
  EXPECT_EQ(Db().Client(kGuid)->caInfo.dwfOfflineTask, 0xFFFFFFFFull);
  EXPECT_EQ(Db().CallsTo("DBUpdateClientRecord").size(), 32u);
}

}  // namespace
}  // namespace merge_test
