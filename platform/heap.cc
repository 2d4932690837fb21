// Zero-filled blocks from the process heap; an injected kHeapAlloc fault
// stands for memory running out.
#include <cstdlib>

#include "platform/fault.h"
#include "platform/port.h"

namespace port {

void* HeapAlloc(size_t bytes) {
  if (internal::FaultHit(Op::kHeapAlloc)) return nullptr;
  // calloc(0) may answer null; a zero-sized request still gets a block.
  void* block = std::calloc(1, bytes == 0 ? 1 : bytes);
  if (block == nullptr) SetLastError(kErrorNotEnoughMemory);
  return block;
}

void HeapFree(void* block) { std::free(block); }

}  // namespace port
