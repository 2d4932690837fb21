// The reader/writer guard around roster.dat: many readers or one writer,
// writers preferred, ownership handed over inside csState so that no third
// thread can slip in between a release and the wake-up.
#ifndef ROSTER_FRAME_GUARD_H_
#define ROSTER_FRAME_GUARD_H_

#include "platform/port.h"

namespace roster {

class CReadWriteGuard {
 public:
  inline static constexpr LONG kMaxSemaphoreCount = 0x7FFFFFFF;

  CReadWriteGuard();
  ~CReadWriteGuard();
  CReadWriteGuard(const CReadWriteGuard&) = delete;
  CReadWriteGuard& operator=(const CReadWriteGuard&) = delete;

  void AcquireShared();
  void AcquireExclusive();
  // Once per completed acquire, by the thread that acquired, in either mode.
  void Release();

  // A consistent copy of the counters, for tests and diagnostics.
  struct Counters {
    int32_t nWaitingReaders;
    int32_t nWaitingWriters;
    int32_t nActive;
  };
  Counters Snapshot();

 private:
  port::CRITICAL_SECTION csState;
  port::HANDLE hReaderSem;
  port::HANDLE hWriterSem;
  int32_t nWaitingReaders;
  int32_t nWaitingWriters;
  int32_t nActive;
};

// Holds a guard in one mode for the lifetime of the object. With a lock
// file, the hold also excludes other processes: inside the guard it takes
// an advisory lock on that file in the same mode (shared: wait for another
// process's writer; exclusive: exclude its readers and writers) and gives
// it back before the guard. Within one process the guard alone decides the
// order. When the lock cannot be had, `locked()` is false (the last error
// says why) and the caller must not touch the file; the guard is still held
// until the object goes.
//
// The lock file also carries a counter (port::LockCounter) that every
// exclusive hold raises as soon as it has the lock, before the holder can
// change anything: whoever reads the same counter under a later hold knows
// that no writer held the lock in between. An exclusive hold that cannot
// raise it (a lock file it may not write) is not `locked()`.
class SharedHold {
 public:
  explicit SharedHold(CReadWriteGuard& guard, const WCHAR* lockPath = nullptr);
  ~SharedHold();
  SharedHold(const SharedHold&) = delete;
  SharedHold& operator=(const SharedHold&) = delete;
  bool locked() const { return locked_; }
  // The counter as read under the lock (read when first asked for; a lock
  // file without one is given one); {0, 0} without a lock file.
  const port::LockCounter& counter() const;

 private:
  CReadWriteGuard& guard_;
  int lock_ = -1;
  bool locked_ = true;
  mutable bool counted_ = false;
  mutable port::LockCounter counter_ = {};
};

class ExclusiveHold {
 public:
  explicit ExclusiveHold(CReadWriteGuard& guard, const WCHAR* lockPath = nullptr);
  ~ExclusiveHold();
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;
  bool locked() const { return locked_; }
  // The counter as this hold raised it; {0, 0} without a lock file.
  const port::LockCounter& counter() const { return counter_; }

 private:
  CReadWriteGuard& guard_;
  int lock_ = -1;
  bool locked_ = true;
  port::LockCounter counter_ = {};
};

}  // namespace roster

#endif  // ROSTER_FRAME_GUARD_H_
