/*
 * Checks the fault injection of the platform layer: how many calls a fault lets pass, whether it
 * fires once or stays, which operation it hits and how it acts across threads. Call makes one
 * Access on a directory that exists, so a failure there points to an injected fault.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/port.h"
#include "tests/util/testutil.h"

namespace {

class FaultTest : public ::testing::Test {
 protected:
  // StickyFaultHitsEveryThread does not clear its fault itself and relies on this.
  void TearDown() override { port::ClearFaults(); }
  // Access on a path that exists: 0 unless a fault is injected.
  int Call() { return port::Access(path_.c_str(), port::kAccessExists); }
  // Must stay declared before path_, whose initialiser uses it.
  roster_test::TempConsoleRoot root_;
  std::u16string path_ = roster_test::U(root_.ConfigDir());
};

TEST_F(FaultTest, SkipAndSticky) {
  struct Case {
    int skip;
    bool sticky;
    std::vector<int> results;  // of five calls in a row
  };
  const Case cases[] = {
      {0, false, {-1, 0, 0, 0, 0}},
      {2, false, {0, 0, -1, 0, 0}},
      {0, true, {-1, -1, -1, -1, -1}},
      {3, true, {0, 0, 0, -1, -1}},
  };
  for (const Case& c : cases) {
    // The skip count is the number of calls let through first: with 2 and not sticky, the third
    // call fails and the fourth works again.
    port::InjectFault(port::Op::kAccess, 999, c.skip, c.sticky);
    std::vector<int> results;
    for (int i = 0; i < 5; ++i) {
      port::SetLastError(0);
      results.push_back(Call());
      if (results.back() != 0) {
        EXPECT_EQ(port::GetLastError(), 999u);
      }
    }
    EXPECT_EQ(results, c.results) << "skip " << c.skip << " sticky " << c.sticky;
    port::ClearFaults();
  }
}

TEST_F(FaultTest, OnlyTheNamedOpFailsAndClearDisarms) {
  port::InjectFault(port::Op::kRemove, 5, 0, true);
  EXPECT_EQ(Call(), 0);
  port::ClearFaults();
  EXPECT_EQ(port::Remove(roster_test::U(root_.File("nothing")).c_str()), -1);
  EXPECT_EQ(port::GetLastError(), port::kErrorFileNotFound);  // the real error, not 5
}

TEST_F(FaultTest, ExactlyOneOfManyThreadsHitsAOneShotFault) {
  // Of the 800 calls, 50 pass, one fails and the rest pass again, whichever thread makes it.
  port::InjectFault(port::Op::kAccess, 999, 50);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        if (Call() != 0) {
          ++failures;
          EXPECT_EQ(port::GetLastError(), 999u);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 1);
}

TEST_F(FaultTest, StickyFaultHitsEveryThread) {
  port::InjectFault(port::Op::kAccess, 998, 0, true);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) failures += Call() != 0;
    });
  }
  for (std::thread& t : threads) t.join();
  // Four threads times 50 calls, none spared.
  EXPECT_EQ(failures.load(), 200);
}

}  // namespace
