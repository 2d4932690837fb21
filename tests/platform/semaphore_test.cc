/*
 * Checks port's counting semaphores through their handle calls: counts and limits, refused
 * arguments, closed handles, an injected failure, and several threads at once. Handles made
 * through the fixture's Make are closed in TearDown, so most tests close nothing themselves. Drain
 * turns what is left in a semaphore into a number the tests can compare, and empties it in doing
 * so. Where a test reads the last error, it does so right after the call that failed, before
 * another port call can replace it.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/port.h"

namespace {

using port::HANDLE;

class SemaphoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Comes before the closes so that a fault a test left armed does not outlast that test.
    port::ClearFaults();
    for (HANDLE h : handles_) port::CloseHandle(h);
  }
  HANDLE Make(LONG initial, LONG maximum) {
    HANDLE h = port::CreateSemaphoreA(nullptr, initial, maximum, nullptr);
    // A failed create returns null, which is not kept, so TearDown has nothing to close for it.
    if (h != nullptr) handles_.push_back(h);
    return h;
  }
  // How many waits succeed at once, without blocking.
  int Drain(HANDLE h) {
    // Each successful wait takes one unit, so n ends as the count at the time of the call. Any
    // other result ends the loop, a failed wait too, so a bad handle also gives 0.
    int n = 0;
    while (port::WaitForSingleObject(h, 0) == port::kWaitObject0) ++n;
    return n;
  }
  std::vector<HANDLE> handles_;
};

TEST_F(SemaphoreTest, CountsReleasesAndWaits) {
  HANDLE h = Make(1, 5);
  ASSERT_NE(h, nullptr);
  // No count can be -1, so a 1 read back below was written by the call.
  LONG previous = -1;
  EXPECT_EQ(port::ReleaseSemaphore(h, 3, &previous), 1);
  EXPECT_EQ(previous, 1);
  // 1 at creation plus 3 released makes 4, within the maximum of 5.
  EXPECT_EQ(Drain(h), 4);
  EXPECT_EQ(port::WaitForSingleObject(h, 10), port::kWaitTimeout);
}

TEST_F(SemaphoreTest, ReleasePastTheMaximumFailsWith298) {
  HANDLE h = Make(1, 2);
  ASSERT_NE(h, nullptr);
  LONG previous = -1;
  EXPECT_EQ(port::ReleaseSemaphore(h, 1, &previous), 1);
  EXPECT_EQ(previous, 1);
  // Set back to -1 to show that the refused release leaves the output alone.
  previous = -1;
  EXPECT_EQ(port::ReleaseSemaphore(h, 1, &previous), 0);
  EXPECT_EQ(port::GetLastError(), port::kErrorTooManyPosts);
  EXPECT_EQ(previous, -1);
  EXPECT_EQ(Drain(h), 2);  // the failed release changed nothing

  // The guard's maximum: 0x7FFFFFFF, with no overflow on the way.
  HANDLE big = Make(0, 0x7FFFFFFF);
  // 0 + 0x7FFFFFFF lands exactly on the maximum and is accepted; one more would not fit a signed
  // 32-bit count.
  EXPECT_EQ(port::ReleaseSemaphore(big, 0x7FFFFFFF, &previous), 1);
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(port::ReleaseSemaphore(big, 1, nullptr), 0);
  EXPECT_EQ(port::GetLastError(), port::kErrorTooManyPosts);
}

TEST_F(SemaphoreTest, BadArgumentsAndHandles) {
  char name[] = "named";
  int attributes = 0;
  struct Case {
    void* attributes;
    LONG initial;
    LONG maximum;
    const char* name;
  };
  // One fault per case: a negative initial count, an initial count above the maximum, a maximum of
  // zero, a name, and attributes.
  for (const Case& c :
       {Case{nullptr, -1, 1, nullptr}, Case{nullptr, 2, 1, nullptr}, Case{nullptr, 0, 0, nullptr},
        Case{nullptr, 0, 1, name}, Case{&attributes, 0, 1, nullptr}}) {
    // Cleared so that an error from the round before cannot pass for this one's.
    port::SetLastError(0);
    EXPECT_EQ(port::CreateSemaphoreA(c.attributes, c.initial, c.maximum, c.name), nullptr);
    EXPECT_EQ(port::GetLastError(), port::kErrorInvalidParameter);
  }
  // Not made through Make, because the test closes it itself and TearDown would close it again.
  HANDLE h = port::CreateSemaphoreA(nullptr, 0, 1, nullptr);
  EXPECT_EQ(port::ReleaseSemaphore(h, 0, nullptr), 0);
  EXPECT_EQ(port::GetLastError(), port::kErrorInvalidParameter);
  EXPECT_EQ(port::CloseHandle(h), 1);
  EXPECT_EQ(port::CloseHandle(h), 0);
  EXPECT_EQ(port::GetLastError(), port::kErrorInvalidHandle);
  EXPECT_EQ(port::WaitForSingleObject(h, port::kInfinite), port::kWaitFailed);
  EXPECT_EQ(port::GetLastError(), port::kErrorInvalidHandle);
  EXPECT_EQ(port::ReleaseSemaphore(h, 1, nullptr), 0);
  EXPECT_EQ(port::GetLastError(), port::kErrorInvalidHandle);
}

TEST_F(SemaphoreTest, InjectedCreateFailure) {
  // The fault hits one create only: the first Make fails and the second succeeds.
  port::InjectFault(port::Op::kCreateSemaphore, port::kErrorNotEnoughMemory);
  EXPECT_EQ(Make(0, 1), nullptr);
  EXPECT_EQ(port::GetLastError(), port::kErrorNotEnoughMemory);
  EXPECT_NE(Make(0, 1), nullptr);
}

// Waiters without a time limit wake one per unit released: three of four
// leave on a release of three, the fourth on the next release.
TEST_F(SemaphoreTest, InfiniteWaitersWakeByCount) {
  HANDLE h = Make(0, 0x7FFFFFFF);
  ASSERT_NE(h, nullptr);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    // The lambda borrows h and woken by reference, so the threads must be joined before the test
    // returns.
    waiters.emplace_back([&] {
      EXPECT_EQ(port::WaitForSingleObject(h, port::kInfinite), port::kWaitObject0);
      ++woken;
    });
  }
  // It does not matter whether the threads are waiting yet: units released early stay in the count
  // for later waits.
  EXPECT_EQ(port::ReleaseSemaphore(h, 3, nullptr), 1);
  while (woken.load() < 3) std::this_thread::yield();
  EXPECT_EQ(port::ReleaseSemaphore(h, 1, nullptr), 1);
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 4);
  EXPECT_EQ(Drain(h), 0);  // four waits took exactly the four units
}

// Releases and waits from many threads at once balance out exactly.
TEST_F(SemaphoreTest, ManyThreadsReleaseAndWait) {
  // The maximum of 1000 is never reached: a thread releases one unit and then takes one, so at
  // most 8 are outstanding. For the same reason no wait can block forever.
  HANDLE h = Make(0, 1000);
  ASSERT_NE(h, nullptr);
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(port::ReleaseSemaphore(h, 1, nullptr), 1);
        ASSERT_EQ(port::WaitForSingleObject(h, port::kInfinite), port::kWaitObject0);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(Drain(h), 0);
}

}  // namespace
