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

// Holds a guard in one mode for the lifetime of the object.
class SharedHold {
 public:
  explicit SharedHold(CReadWriteGuard& guard) : guard_(guard) { guard_.AcquireShared(); }
  ~SharedHold() { guard_.Release(); }
  SharedHold(const SharedHold&) = delete;
  SharedHold& operator=(const SharedHold&) = delete;

 private:
  CReadWriteGuard& guard_;
};

class ExclusiveHold {
 public:
  explicit ExclusiveHold(CReadWriteGuard& guard) : guard_(guard) { guard_.AcquireExclusive(); }
  ~ExclusiveHold() { guard_.Release(); }
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;

 private:
  CReadWriteGuard& guard_;
};

}  // namespace roster

#endif  // ROSTER_FRAME_GUARD_H_
