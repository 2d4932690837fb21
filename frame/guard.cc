#include "frame/guard.h"

#include <cstdlib>

namespace roster {

// Without either semaphore a waiter would not wait, and roster.dat would be
// written under readers. Nothing can report a failure at load, so the
// process stops here, as it does when csState cannot be made.
CReadWriteGuard::CReadWriteGuard() : nWaitingReaders(0), nWaitingWriters(0), nActive(0) {
  hReaderSem = port::CreateSemaphoreA(nullptr, 0, kMaxSemaphoreCount, nullptr);
  hWriterSem = port::CreateSemaphoreA(nullptr, 0, kMaxSemaphoreCount, nullptr);
  if (hReaderSem == nullptr || hWriterSem == nullptr) std::abort();
  port::InitializeCriticalSection(&csState);
}

CReadWriteGuard::~CReadWriteGuard() {
  nWaitingReaders = 0;
  nWaitingWriters = 0;
  nActive = 0;
  port::DeleteCriticalSection(&csState);
  if (hReaderSem != nullptr) port::CloseHandle(hReaderSem);
  if (hWriterSem != nullptr) port::CloseHandle(hWriterSem);
}

void CReadWriteGuard::AcquireShared() {
  port::EnterCriticalSection(&csState);
  const bool wait = nWaitingWriters != 0 || nActive < 0;
  if (wait) {
    ++nWaitingReaders;
  } else {
    ++nActive;
  }
  port::LeaveCriticalSection(&csState);
  // The releasing thread counts a woken reader before it wakes it.
  if (wait) port::WaitForSingleObject(hReaderSem, port::kInfinite);
}

void CReadWriteGuard::AcquireExclusive() {
  port::EnterCriticalSection(&csState);
  const bool wait = nActive != 0;
  if (wait) {
    ++nWaitingWriters;
  } else {
    nActive = -1;
  }
  port::LeaveCriticalSection(&csState);
  if (wait) port::WaitForSingleObject(hWriterSem, port::kInfinite);
}

// A Release without its acquire is not detected: callers never make one.
void CReadWriteGuard::Release() {
  port::HANDLE wake = nullptr;
  LONG count = 0;
  port::EnterCriticalSection(&csState);
  if (nActive > 0) {
    --nActive;
  } else {
    ++nActive;
  }
  if (nActive == 0) {
    if (nWaitingWriters > 0) {
      --nWaitingWriters;
      nActive = -1;
      wake = hWriterSem;
      count = 1;
    } else if (nWaitingReaders > 0) {
      nActive = nWaitingReaders;
      wake = hReaderSem;
      count = nWaitingReaders;
      nWaitingReaders = 0;
    }
  }
  port::LeaveCriticalSection(&csState);
  if (wake != nullptr) port::ReleaseSemaphore(wake, count, nullptr);
}

SharedHold::SharedHold(CReadWriteGuard& guard, const WCHAR* lockPath) : guard_(guard) {
  guard_.AcquireShared();
  if (lockPath != nullptr) {
    lock_ = port::LockFile(lockPath, port::LockMode::kShared);
    locked_ = lock_ >= 0;
  }
}

const port::LockCounter& SharedHold::counter() const {
  if (!counted_) {
    counted_ = true;
    // Unreadable, it is a counter nobody can trust: {0, 0}.
    if (lock_ < 0 || port::StartLockCounter(lock_, &counter_) != 0) counter_ = {};
  }
  return counter_;
}

SharedHold::~SharedHold() {
  port::UnlockFile(lock_);
  guard_.Release();
}

ExclusiveHold::ExclusiveHold(CReadWriteGuard& guard, const WCHAR* lockPath) : guard_(guard) {
  guard_.AcquireExclusive();
  if (lockPath != nullptr) {
    lock_ = port::LockFile(lockPath, port::LockMode::kExclusive);
    locked_ = lock_ >= 0;
    if (locked_ && port::RaiseLockCounter(lock_, &counter_) != 0) {
      const DWORD error = port::GetLastError();
      port::UnlockFile(lock_);
      lock_ = -1;
      locked_ = false;
      port::SetLastError(error);
    }
  }
}

ExclusiveHold::~ExclusiveHold() {
  port::UnlockFile(lock_);
  guard_.Release();
}

CReadWriteGuard::Counters CReadWriteGuard::Snapshot() {
  port::EnterCriticalSection(&csState);
  Counters c{nWaitingReaders, nWaitingWriters, nActive};
  port::LeaveCriticalSection(&csState);
  return c;
}

}  // namespace roster
