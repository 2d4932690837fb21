// Critical sections: recursive for the owning thread, as on Windows.
#include <pthread.h>

#include <cstdlib>
#include <new>

#include "platform/port.h"

namespace port {

struct CriticalSectionImpl {
  pthread_mutex_t mutex;
};

// Windows cannot fail here; running out of memory for a lock is fatal.
void InitializeCriticalSection(CRITICAL_SECTION* cs) {
  auto* impl = new (std::nothrow) CriticalSectionImpl;
  if (impl == nullptr) std::abort();
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (pthread_mutex_init(&impl->mutex, &attr) != 0) std::abort();
  pthread_mutexattr_destroy(&attr);
  cs->impl = impl;
}

void EnterCriticalSection(CRITICAL_SECTION* cs) { pthread_mutex_lock(&cs->impl->mutex); }

void LeaveCriticalSection(CRITICAL_SECTION* cs) { pthread_mutex_unlock(&cs->impl->mutex); }

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  if (cs->impl == nullptr) return;
  pthread_mutex_destroy(&cs->impl->mutex);
  delete cs->impl;
  cs->impl = nullptr;
}

}  // namespace port
