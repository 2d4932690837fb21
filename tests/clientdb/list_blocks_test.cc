#include "console/clientdb/list_blocks.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace clientdb {
namespace {

void Fill(Block* block, size_t bytes, unsigned char seed) {
  for (size_t i = 0; i < bytes; ++i) block->data[i] = static_cast<unsigned char>(seed + i * 7);
}

bool Holds(const Block& block, size_t bytes, unsigned char seed) {
  for (size_t i = 0; i < bytes; ++i) {
    if (block.data[i] != static_cast<unsigned char>(seed + i * 7)) return false;
  }
  return true;
}

// A block grows from malloc into its own mapping and on, keeping what it
// held at every step.
TEST(ListBlocks, GrowingKeepsTheContent) {
  Block block;
  size_t used = 0;
  for (size_t bytes : {size_t{100}, size_t{4096}, kMappedBlockBytes - 1, kMappedBlockBytes,
                       3 * kMappedBlockBytes + 5}) {
    ASSERT_TRUE(GrowBlock(&block, used, bytes));
    ASSERT_GE(block.capacity, bytes);
    EXPECT_TRUE(Holds(block, used, 3)) << bytes;
    Fill(&block, bytes, 3);
    used = bytes;
  }
  FreeBlock(block);
}

// The pages of a large list given back serve the next large list: no
// fresh mapping for each of a summary's lists. The larger of two given
// back is the one kept.
TEST(ListBlocks, TheLargestBlockGivenBackServesTheNext) {
  Block first;
  ASSERT_TRUE(GrowBlock(&first, 0, 2 * kMappedBlockBytes));
  Fill(&first, 2 * kMappedBlockBytes, 1);
  Block second;
  ASSERT_TRUE(GrowBlock(&second, 0, kMappedBlockBytes));
  unsigned char* const larger = first.data;
  FreeBlock(first);
  FreeBlock(second);  // smaller: unmapped, the first stays parked

  // A small block on its way up takes the parked one whole.
  Block next;
  ASSERT_TRUE(GrowBlock(&next, 0, 64));
  Fill(&next, 64, 9);
  ASSERT_TRUE(GrowBlock(&next, 64, kMappedBlockBytes));
  if (!next.mapped) {
    FreeBlock(next);
    GTEST_SKIP() << "large blocks are not mapped in this build";
  }
  EXPECT_EQ(next.data, larger);
  EXPECT_GE(next.capacity, 2 * kMappedBlockBytes);
  EXPECT_TRUE(Holds(next, 64, 9));

  // With nothing parked, a large block is mapped anew.
  Block other;
  ASSERT_TRUE(GrowBlock(&other, 0, kMappedBlockBytes));
  EXPECT_NE(other.data, larger);
  FreeBlock(other);
  FreeBlock(next);
}

}  // namespace
}  // namespace clientdb
