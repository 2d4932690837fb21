// Memory for the lists handed to callers. A summary asks for several large
// lists one after another, each given back before the next: fresh pages for
// each cost more than reading the rows. So a block from kMappedBlockBytes on
// is mapped on its own, and the largest one given back is parked for the
// next large list, its first kResidentParkedBytes kept resident and the rest
// handed back to the kernel lazily (MADV_FREE). Smaller blocks come from
// malloc. Under a sanitizer every block comes from malloc, so that a list
// never given back still shows as leaked.
#ifndef ROSTER_CONSOLE_CLIENTDB_LIST_BLOCKS_H_
#define ROSTER_CONSOLE_CLIENTDB_LIST_BLOCKS_H_

#include <cstddef>

namespace clientdb {

constexpr size_t kMappedBlockBytes = size_t{4} << 20;
constexpr size_t kResidentParkedBytes = size_t{64} << 20;

struct Block {
  unsigned char* data = nullptr;
  size_t capacity = 0;  // bytes usable at data
  size_t written = 0;   // bytes from data on that may have been written
  bool mapped = false;
};

// Makes `block` hold at least `bytes`, keeping its first `used` bytes; it
// may end up larger (a parked block is taken whole). False when memory runs
// out, with `block` unchanged.
bool GrowBlock(Block* block, size_t used, size_t bytes);

// Gives a block back: freed, or parked for the next large list.
void FreeBlock(const Block& block);

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_LIST_BLOCKS_H_
