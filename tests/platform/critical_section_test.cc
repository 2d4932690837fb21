#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/port.h"

namespace {

// The owner may enter again (as a Windows critical section allows), and the
// section still excludes every other thread.
TEST(CriticalSectionTest, RecursiveForTheOwnerExclusiveForOthers) {
  port::CRITICAL_SECTION cs;
  port::InitializeCriticalSection(&cs);
  long counter = 0;  // guarded by cs only; ThreadSanitizer checks that
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        port::EnterCriticalSection(&cs);
        port::EnterCriticalSection(&cs);
        const long seen = counter;
        port::LeaveCriticalSection(&cs);
        counter = seen + 1;  // still held once
        port::LeaveCriticalSection(&cs);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
  port::DeleteCriticalSection(&cs);
  EXPECT_EQ(cs.impl, nullptr);
}

TEST(CriticalSectionTest, ReinitialiseAfterDelete) {
  port::CRITICAL_SECTION cs;
  port::InitializeCriticalSection(&cs);
  port::DeleteCriticalSection(&cs);
  port::DeleteCriticalSection(&cs);  // a second delete does nothing
  port::InitializeCriticalSection(&cs);
  port::EnterCriticalSection(&cs);
  port::LeaveCriticalSection(&cs);
  port::DeleteCriticalSection(&cs);
}

}  // namespace
