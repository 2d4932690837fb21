// Inside the platform layer: where a service asks whether a test armed a
// fault for it. Disarmed, the question costs one relaxed atomic load; in a
// build without fault injection it costs nothing.
#ifndef ROSTER_PLATFORM_FAULT_H_
#define ROSTER_PLATFORM_FAULT_H_

#include <atomic>

#include "platform/port.h"

namespace port::internal {

#ifdef ROSTER_FAULT_INJECTION
extern std::atomic<bool> g_faultsArmed;

bool FaultHitSlow(Op op);
unsigned TransferLimitSlow(Op op, unsigned count);

// True when this call of `op` is to fail; the last error is then set.
inline bool FaultHit(Op op) {
  return g_faultsArmed.load(std::memory_order_relaxed) && FaultHitSlow(op);
}

// How many of `count` bytes this Read or Write may move.
inline unsigned TransferLimit(Op op, unsigned count) {
  return g_faultsArmed.load(std::memory_order_relaxed) ? TransferLimitSlow(op, count) : count;
}
#else
// A shipped build: no service ever fails on purpose.
constexpr bool FaultHit(Op) { return false; }
constexpr unsigned TransferLimit(Op, unsigned count) { return count; }
#endif

}  // namespace port::internal

#endif  // ROSTER_PLATFORM_FAULT_H_
