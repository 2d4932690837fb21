// Injected failures for tests. One table for the process behind a mutex;
// services look at it only while something is armed.
#include <mutex>

#include "platform/fault.h"

#ifdef ROSTER_FAULT_INJECTION

namespace port {
namespace internal {

// Lets a test arm, per operation, a failing call or a shortened transfer, which the slow queries
// then use up. Arming fills a slot and raises this flag; the inline checks in fault.h enter the
// slow path only while it is set. The flag can be relaxed because it is only a hint: the slot is
// read again under the mutex.
std::atomic<bool> g_faultsArmed{false};

namespace {

struct Fault {
  bool armed = false;
  DWORD error = 0;
  int skip = 0;
  bool sticky = false;
};

struct ShortTransfer {
  bool armed = false;
  unsigned bytes = 0;
  int skip = 0;
};

constexpr size_t kOps = static_cast<size_t>(Op::kCount);

struct Faults {
  std::mutex mutex;
  Fault fault[kOps];
  // Separate from fault, so one Op can have both armed; Read and Write ask for the fault first,
  // and a hit leaves the transfer's skip uncounted.
  ShortTransfer transfer[kOps];
};

Faults& Table() {
  static Faults* faults = new Faults;  // never destroyed: used until exit
  return *faults;
}

size_t Index(Op op) { return static_cast<size_t>(op); }

// The caller holds f.mutex.
bool AnyArmed(const Faults& f) {
  for (size_t i = 0; i < kOps; ++i) {
    if (f.fault[i].armed || f.transfer[i].armed) return true;
  }
  return false;
}

}  // namespace

bool FaultHitSlow(Op op) {
  if (Index(op) >= kOps) return false;
  Faults& f = Table();
  std::lock_guard<std::mutex> lock(f.mutex);
  Fault& slot = f.fault[Index(op)];
  if (!slot.armed) return false;
  // With skip 2, two calls pass and the third fails.
  if (slot.skip > 0) {
    --slot.skip;
    return false;
  }
  const DWORD error = slot.error;
  if (!slot.sticky) {
    slot.armed = false;
    // Another slot may still be armed, so the flag is recomputed, not just cleared.
    g_faultsArmed.store(AnyArmed(f), std::memory_order_relaxed);
  }
  SetLastError(error);
  return true;
}

unsigned TransferLimitSlow(Op op, unsigned count) {
  if (Index(op) >= kOps) return count;
  Faults& f = Table();
  std::lock_guard<std::mutex> lock(f.mutex);
  ShortTransfer& slot = f.transfer[Index(op)];
  if (!slot.armed) return count;
  if (slot.skip > 0) {
    --slot.skip;
    return count;
  }
  // Used up by this call even when count is already within the limit.
  slot.armed = false;
  g_faultsArmed.store(AnyArmed(f), std::memory_order_relaxed);
  return count < slot.bytes ? count : slot.bytes;
}

}  // namespace internal

void InjectFault(Op op, DWORD error, int skip, bool sticky) {
  const size_t i = static_cast<size_t>(op);
  if (i >= internal::kOps) return;
  internal::Faults& f = internal::Table();
  std::lock_guard<std::mutex> lock(f.mutex);
  // Overwrites the whole slot, so arming again restarts the skip count; a negative skip counts as
  // 0.
  f.fault[i] = {true, error, skip < 0 ? 0 : skip, sticky};
  internal::g_faultsArmed.store(true, std::memory_order_relaxed);
}

void InjectShortTransfer(Op op, unsigned bytes, int skip) {
  const size_t i = static_cast<size_t>(op);
  if (i >= internal::kOps) return;
  internal::Faults& f = internal::Table();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.transfer[i] = {true, bytes, skip < 0 ? 0 : skip};
  internal::g_faultsArmed.store(true, std::memory_order_relaxed);
}

void ClearFaults() {
  internal::Faults& f = internal::Table();
  std::lock_guard<std::mutex> lock(f.mutex);
  for (size_t i = 0; i < internal::kOps; ++i) {
    f.fault[i] = {};
    f.transfer[i] = {};
  }
  internal::g_faultsArmed.store(false, std::memory_order_relaxed);
}

}  // namespace port

#endif  // ROSTER_FAULT_INJECTION
