/*
 * Checks that heap blocks arrive zero-filled, that freeing null is harmless, and that an injected
 * fault fails a single allocation.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/port.h"

namespace {

TEST(HeapTest, BlocksAreZeroFilledAndAnInjectedFaultRunsOutOfMemory) {
  auto* block = static_cast<uint8_t*>(port::HeapAlloc(4096));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
  port::HeapFree(block);
  port::HeapFree(nullptr);

  // The 1 lets one allocation through: the first succeeds, the second fails, the third succeeds
  // again.
  port::InjectFault(port::Op::kHeapAlloc, port::kErrorNotEnoughMemory, 1);
  void* first = port::HeapAlloc(8);
  port::SetLastError(0);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(port::HeapAlloc(8), nullptr);
  EXPECT_EQ(port::GetLastError(), port::kErrorNotEnoughMemory);
  void* third = port::HeapAlloc(8);
  EXPECT_NE(third, nullptr);
  port::HeapFree(first);
  port::HeapFree(third);
  port::ClearFaults();
}

}  // namespace
