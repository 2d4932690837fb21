// Unnamed counting semaphores behind Windows-style handles. The handle
// table keeps each semaphore alive while a thread waits on it, so a handle
// closed meanwhile does not pull the object from under the waiter.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/fault.h"
#include "platform/port.h"

namespace port {
namespace {

// The mutex guards count, while max is const and may be read without it. Creation sets up 0 <=
// count <= max, and waiting and releasing keep it so.
struct Semaphore {
  Semaphore(LONG initial, LONG maximum) : count(initial), max(maximum) {}
  std::mutex mutex;
  std::condition_variable available;
  LONG count;
  const LONG max;
};

// This mutex covers only the map. No path holds it together with a semaphore's own mutex, so the
// two have no lock order to respect.
struct Handles {
  std::mutex mutex;
  std::unordered_map<HANDLE, std::shared_ptr<Semaphore>> live;
};

Handles& Table() {
  static Handles* handles = new Handles;  // never destroyed: used until exit
  return *handles;
}

// The shared_ptr is copied under the table lock, so CloseHandle cannot erase the entry between the
// lookup and the caller gaining its own reference. Null means the handle is not in the table.
std::shared_ptr<Semaphore> Find(HANDLE handle) {
  Handles& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.live.find(handle);
  return it == t.live.end() ? nullptr : it->second;
}

}  // namespace

HANDLE CreateSemaphoreA(void* attributes, LONG initialCount, LONG maximumCount, const char* name) {
  if (attributes != nullptr || name != nullptr || maximumCount <= 0 || initialCount < 0 ||
      initialCount > maximumCount) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  if (internal::FaultHit(Op::kCreateSemaphore)) return nullptr;
  try {
    auto sem = std::make_shared<Semaphore>(initialCount, maximumCount);
    // Taken before the move below empties sem. The object's address serves as the handle, so it is
    // unique among live semaphores.
    HANDLE handle = sem.get();
    Handles& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.live.emplace(handle, std::move(sem));
    return handle;
  } catch (const std::bad_alloc&) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  std::shared_ptr<Semaphore> sem = Find(handle);
  if (!sem) {
    SetLastError(kErrorInvalidHandle);
    return kWaitFailed;
  }
  std::unique_lock<std::mutex> lock(sem->mutex);
  // Tested with the mutex held, before blocking and after each wake-up, so a spurious wake-up
  // takes nothing. With milliseconds 0 an available unit is still taken and otherwise the call
  // times out.
  auto ready = [&] { return sem->count > 0; };
  if (milliseconds == kInfinite) {
    sem->available.wait(lock, ready);
  } else if (!sem->available.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
    return kWaitTimeout;
  }
  // The lock is still held since the test, so two waiters cannot take the same unit.
  --sem->count;
  return kWaitObject0;
}

// Past the maximum nothing changes and the previous count is not reported.
BOOL ReleaseSemaphore(HANDLE handle, LONG releaseCount, LONG* previousCount) {
  std::shared_ptr<Semaphore> sem = Find(handle);
  if (!sem) {
    SetLastError(kErrorInvalidHandle);
    return 0;
  }
  if (releaseCount <= 0) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(sem->mutex);
    // Added in 64 bits because count 1 plus 2147483647 would overflow a 32-bit sum. With count 2
    // and max 3, releasing 2 gives 4 and is refused whole.
    if (static_cast<int64_t>(sem->count) + releaseCount > sem->max) {
      SetLastError(kErrorTooManyPosts);
      return 0;
    }
    if (previousCount != nullptr) *previousCount = sem->count;
    sem->count += releaseCount;
  }
  // One unit can satisfy only one waiter. For more, all are woken, and those that find the count
  // back at 0 go on waiting.
  if (releaseCount == 1) {
    sem->available.notify_one();
  } else {
    sem->available.notify_all();
  }
  return 1;
}

BOOL CloseHandle(HANDLE handle) {
  Handles& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Drops only the table's reference and wakes nobody. Later calls with this handle fail, while a
  // thread already waiting keeps its own reference.
  if (t.live.erase(handle) == 0) {
    SetLastError(kErrorInvalidHandle);
    return 0;
  }
  return 1;
}

}  // namespace port
