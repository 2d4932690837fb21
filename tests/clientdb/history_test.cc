// The dashboard's history of counts.
#include <ctime>
#include <memory>

#include "tests/clientdb/clientdb_fixture.h"

namespace clientdb_test {
namespace {

using HistoryTest = ClientDbTest;

struct FreeSnapshots {
  void operator()(SUMMARYSNAPSHOT* list) const { DBFreeSummarySnapshots(list); }
};

SUMMARYSNAPSHOT At(int64_t time, DWORD total) {
  SUMMARYSNAPSHOT s{};
  s.tTime = time;
  s.dwHours = 24;
  s.dwTotalClients = total;
  s.dwConnectedClients = total / 2;
  s.dwInactiveClients = 7;
  return s;
}

std::vector<int64_t> Times(int64_t since, DWORD* err) {
  SUMMARYSNAPSHOT* list = nullptr;
  DWORD count = 0;
  EXPECT_TRUE(DBGetSummarySnapshots(since, &list, &count, err)) << *err;
  std::unique_ptr<SUMMARYSNAPSHOT, FreeSnapshots> owned(list);
  std::vector<int64_t> times;
  for (DWORD i = 0; i < count; ++i) times.push_back(Val(list[i].tTime));  // packed: by value
  return times;
}

TEST_F(HistoryTest, SnapshotsComeBackInOrderAndOldOnesGo) {
  // No snapshot yet: no history, and no error.
  EXPECT_TRUE(Times(0, &err_).empty());

  const int64_t day = 86400;
  const int64_t now = static_cast<int64_t>(std::time(nullptr)) - day;
  for (int64_t t : {now - 100 * day, now - 10 * day, now - day, now}) {
    const SUMMARYSNAPSHOT s = At(t, static_cast<DWORD>(t % 1000));
    ASSERT_TRUE(DBAddSummarySnapshot(&s, 0, &err_)) << err_;
  }
  EXPECT_EQ(Times(now - 10 * day, &err_), (std::vector<int64_t>{now - 10 * day, now - day, now}));

  // Kept for 90 days: the one of 100 days ago goes with the next snapshot.
  const SUMMARYSNAPSHOT next = At(now + 60, 42);
  ASSERT_TRUE(DBAddSummarySnapshot(&next, 90, &err_)) << err_;
  EXPECT_EQ(Times(0, &err_), (std::vector<int64_t>{now - 10 * day, now - day, now, now + 60}));

  SUMMARYSNAPSHOT* list = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(DBGetSummarySnapshots(now + 1, &list, &count, &err_));
  std::unique_ptr<SUMMARYSNAPSHOT, FreeSnapshots> owned(list);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(Val(list[0].dwTotalClients), 42u);
  EXPECT_EQ(Val(list[0].dwConnectedClients), 21u);
  EXPECT_EQ(Val(list[0].dwInactiveClients), 7u);
  EXPECT_EQ(Val(list[0].dwHours), 24u);

  // A clock set years ahead takes nothing with it: the days count back
  // from now then.
  const SUMMARYSNAPSHOT ahead = At(now + 3650 * day, 1);
  ASSERT_TRUE(DBAddSummarySnapshot(&ahead, 90, &err_)) << err_;
  EXPECT_EQ(Times(0, &err_).size(), 5u);

  EXPECT_FALSE(DBAddSummarySnapshot(nullptr, 0, &err_));
  EXPECT_EQ(err_, kDbErrorInvalidArgument);
  SUMMARYSNAPSHOT foreign{};
  EXPECT_FALSE(DBFreeSummarySnapshots(&foreign));
}

}  // namespace
}  // namespace clientdb_test
