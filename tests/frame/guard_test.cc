// The reader/writer guard: writers preferred, hand-off inside the state lock.
#include "frame/guard.h"

#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/util/testutil.h"

namespace roster {
namespace {

using namespace std::chrono_literals;

// Waits until the guard's counters satisfy `pred` (the waiting threads have
// reached their semaphores). Fails the test after a generous bound.
template <class Pred>
bool WaitFor(CReadWriteGuard& guard, Pred pred) {
  for (int i = 0; i < 20000; ++i) {
    if (pred(guard.Snapshot())) return true;
    std::this_thread::sleep_for(100us);
  }
  return false;
}

// A thread that takes the guard in one mode, says so, and keeps it until it
// is told to let go.
class Holder {
 public:
  Holder(CReadWriteGuard& guard, bool exclusive) : guard_(guard), exclusive_(exclusive) {
    thread_ = std::thread([this] {
      if (exclusive_) {
        guard_.AcquireExclusive();
      } else {
        guard_.AcquireShared();
      }
      inside_.store(true);
      while (!letGo_.load()) std::this_thread::sleep_for(50us);
      inside_.store(false);
      guard_.Release();
    });
  }
  ~Holder() { Join(); }
  bool inside() const { return inside_.load(); }
  void Join() {
    letGo_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  bool WaitInside() {
    for (int i = 0; i < 20000 && !inside(); ++i) std::this_thread::sleep_for(100us);
    return inside();
  }

 private:
  CReadWriteGuard& guard_;
  const bool exclusive_;
  std::atomic<bool> inside_{false};
  std::atomic<bool> letGo_{false};
  std::thread thread_;
};

TEST(ReadWriteGuard, FreeGuardAdmitsReadersTogetherAndOneWriter) {
  CReadWriteGuard guard;
  guard.AcquireShared();
  guard.AcquireShared();
  EXPECT_EQ(guard.Snapshot().nActive, 2);
  guard.Release();
  guard.Release();
  EXPECT_EQ(guard.Snapshot().nActive, 0);
  guard.AcquireExclusive();
  EXPECT_EQ(guard.Snapshot().nActive, -1);
  guard.Release();
  EXPECT_EQ(guard.Snapshot().nActive, 0);
}

// A guard that could not make a waiter wait would let a writer in beside
// readers; it does not come into being.
TEST(ReadWriteGuardDeathTest, StopsWhenASemaphoreCannotBeCreated) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int skip : {0, 1}) {
    SCOPED_TRACE(skip == 0 ? "reader semaphore" : "writer semaphore");
    EXPECT_DEATH(
        {
          port::InjectFault(port::Op::kCreateSemaphore, port::kErrorNotEnoughMemory, skip);
          CReadWriteGuard guard;
        },
        "");
  }
}

TEST(ReadWriteGuard, WaitingWriterBlocksLaterReaders) {
  CReadWriteGuard guard;
  Holder first(guard, false);
  ASSERT_TRUE(first.WaitInside());

  Holder writer(guard, true);
  ASSERT_TRUE(WaitFor(guard, [](auto c) { return c.nWaitingWriters == 1; }));

  // The guard is only shared, yet a reader that arrives now queues.
  Holder late(guard, false);
  ASSERT_TRUE(WaitFor(guard, [](auto c) { return c.nWaitingReaders == 1; }));
  EXPECT_FALSE(late.inside());
  EXPECT_FALSE(writer.inside());

  first.Join();
  ASSERT_TRUE(writer.WaitInside());
  EXPECT_FALSE(late.inside());
  EXPECT_EQ(guard.Snapshot().nActive, -1);

  writer.Join();
  ASSERT_TRUE(late.WaitInside());
  late.Join();
  EXPECT_EQ(guard.Snapshot().nActive, 0);
}

TEST(ReadWriteGuard, ReleaseHandsOverWriterThenWriterThenAllReaders) {
  CReadWriteGuard guard;
  auto reader0 = std::make_unique<Holder>(guard, false);
  ASSERT_TRUE(reader0->WaitInside());

  std::vector<std::unique_ptr<Holder>> writers;
  for (int i = 0; i < 2; ++i) writers.push_back(std::make_unique<Holder>(guard, true));
  ASSERT_TRUE(WaitFor(guard, [](auto c) { return c.nWaitingWriters == 2; }));
  std::vector<std::unique_ptr<Holder>> readers;
  for (int i = 0; i < 3; ++i) readers.push_back(std::make_unique<Holder>(guard, false));
  ASSERT_TRUE(WaitFor(guard, [](auto c) { return c.nWaitingReaders == 3; }));

  auto writersInside = [&] {
    int n = 0;
    for (auto& w : writers) n += w->inside() ? 1 : 0;
    return n;
  };
  auto readersInside = [&] {
    int n = 0;
    for (auto& r : readers) n += r->inside() ? 1 : 0;
    return n;
  };

  reader0->Join();
  ASSERT_TRUE(WaitFor(guard, [](auto c) { return c.nActive == -1 && c.nWaitingWriters == 1; }));
  for (int i = 0; i < 20000 && writersInside() == 0; ++i) std::this_thread::sleep_for(100us);
  ASSERT_EQ(writersInside(), 1);
  EXPECT_EQ(readersInside(), 0);

  // Let the writer that got in go; the other one follows, still no reader.
  Holder* firstWriter = writers[0]->inside() ? writers[0].get() : writers[1].get();
  Holder* secondWriter = firstWriter == writers[0].get() ? writers[1].get() : writers[0].get();
  firstWriter->Join();
  ASSERT_TRUE(secondWriter->WaitInside());
  EXPECT_EQ(readersInside(), 0);
  EXPECT_EQ(guard.Snapshot().nWaitingWriters, 0);
  EXPECT_EQ(guard.Snapshot().nWaitingReaders, 3);

  // All three readers are admitted at once.
  secondWriter->Join();
  ASSERT_TRUE(WaitFor(guard, [](auto c) { return c.nActive == 3; }));
  for (auto& r : readers) ASSERT_TRUE(r->WaitInside());
  EXPECT_EQ(guard.Snapshot().nWaitingReaders, 0);
  for (auto& r : readers) r->Join();
  EXPECT_EQ(guard.Snapshot().nActive, 0);
}

TEST(ReadWriteGuardStress, ManyReadersAndWritersKeepTheInvariants) {
  CReadWriteGuard guard;
  std::atomic<int> readersInside{0};
  std::atomic<int> writersInside{0};
  std::atomic<int> violations{0};
  long sharedValue = 0;  // written only by writers; TSan checks the exclusion
  constexpr int kThreads = 12;
  constexpr int kRounds = 2000;

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      long seen = 0;
      for (int i = 0; i < kRounds; ++i) {
        if ((i + t) % 4 == 0) {
          guard.AcquireExclusive();
          if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0) ++violations;
          ++sharedValue;
          writersInside.fetch_sub(1);
          guard.Release();
        } else {
          guard.AcquireShared();
          readersInside.fetch_add(1);
          if (writersInside.load() != 0) ++violations;
          seen += sharedValue;
          readersInside.fetch_sub(1);
          guard.Release();
        }
      }
      (void)seen;
    });
  }
  for (auto& th : threads) th.join();

  EXPECT_EQ(violations.load(), 0);
  const auto c = guard.Snapshot();
  EXPECT_EQ(c.nActive, 0);
  EXPECT_EQ(c.nWaitingReaders, 0);
  EXPECT_EQ(c.nWaitingWriters, 0);
  long writes = 0;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kRounds; ++i) writes += ((i + t) % 4 == 0) ? 1 : 0;
  EXPECT_EQ(sharedValue, writes);
}

// Whether another process could lock `path` with `operation` right now.
bool OtherProcessCouldLock(const std::string& path, int operation) {
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(path.c_str(), O_RDONLY);
    _exit(fd >= 0 && flock(fd, operation | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// With a lock file the holds reach other processes: a shared hold lets
// another process read but not write, an exclusive one lets it do neither;
// both give the lock back with the guard.
TEST(ReadWriteGuardAcrossProcesses, HoldsLockTheLockFileInTheirMode) {
  roster_test::TempConsoleRoot root;
  const std::string lockFile = root.File("roster.lck");
  const std::u16string lockPath = roster_test::U(lockFile);
  CReadWriteGuard guard;
  {
    SharedHold hold(guard, lockPath.c_str());
    EXPECT_TRUE(hold.locked());
    EXPECT_EQ(guard.Snapshot().nActive, 1);
    EXPECT_TRUE(OtherProcessCouldLock(lockFile, LOCK_SH));
    EXPECT_FALSE(OtherProcessCouldLock(lockFile, LOCK_EX));
  }
  {
    ExclusiveHold hold(guard, lockPath.c_str());
    EXPECT_TRUE(hold.locked());
    EXPECT_EQ(guard.Snapshot().nActive, -1);
    EXPECT_FALSE(OtherProcessCouldLock(lockFile, LOCK_SH));
  }
  EXPECT_EQ(guard.Snapshot().nActive, 0);
  EXPECT_TRUE(OtherProcessCouldLock(lockFile, LOCK_EX));

  // A lock that cannot be had: the guard is held all the same, and given
  // back with the hold.
  const std::u16string missing = roster_test::U(root.File("gone/roster.lck"));
  {
    ExclusiveHold hold(guard, missing.c_str());
    EXPECT_FALSE(hold.locked());
    EXPECT_EQ(port::GetLastError(), port::kErrorFileNotFound);
    EXPECT_EQ(guard.Snapshot().nActive, -1);
  }
  EXPECT_EQ(guard.Snapshot().nActive, 0);
  // Without a lock file a hold is the guard alone.
  ExclusiveHold plain(guard);
  EXPECT_TRUE(plain.locked());
}

}  // namespace
}  // namespace roster
