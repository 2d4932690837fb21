// The module's two locks, made when the library is loaded and destroyed when
// it is unloaded: g_TableGuard first, then g_MergeLock; unload runs in the
// reverse order.
#ifndef ROSTER_FRAME_LOCKS_H_
#define ROSTER_FRAME_LOCKS_H_

#include "frame/guard.h"
#include "platform/port.h"

namespace roster {

// A critical section that lives as long as the object.
class CriticalSectionLock {
 public:
  CriticalSectionLock() { port::InitializeCriticalSection(&cs_); }
  ~CriticalSectionLock() { port::DeleteCriticalSection(&cs_); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;
  void Enter() { port::EnterCriticalSection(&cs_); }
  void Leave() { port::LeaveCriticalSection(&cs_); }

 private:
  port::CRITICAL_SECTION cs_;
};

class CriticalSectionHold {
 public:
  explicit CriticalSectionHold(CriticalSectionLock& lock) : lock_(lock) { lock_.Enter(); }
  ~CriticalSectionHold() { lock_.Leave(); }
  CriticalSectionHold(const CriticalSectionHold&) = delete;
  CriticalSectionHold& operator=(const CriticalSectionHold&) = delete;

 private:
  CriticalSectionLock& lock_;
};

extern CReadWriteGuard g_TableGuard;
extern CriticalSectionLock g_MergeLock;

}  // namespace roster

#endif  // ROSTER_FRAME_LOCKS_H_
