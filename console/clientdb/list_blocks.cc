#include "console/clientdb/list_blocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace clientdb {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapLargeBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMapLargeBlocks = false;
#else
constexpr bool kMapLargeBlocks = true;
#endif
#else
constexpr bool kMapLargeBlocks = true;
#endif

size_t PageRounded(size_t bytes) {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

struct Parking {
  std::mutex mutex;
  Block block;  // guarded by mutex
};

Parking& TheParking() {
  // Never destroyed: a list may be given back from a static destructor.
  static Parking* parking = new Parking;
  return *parking;
}

// A mapped block moved or grown to hold at least `bytes`.
bool Remap(Block* block, size_t bytes) {
  const size_t size = PageRounded(bytes);
  void* moved = mremap(block->data, block->capacity, size, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) return false;
  block->data = static_cast<unsigned char*>(moved);
  block->capacity = size;
  return true;
}

Block TakeParked() {
  Parking& parking = TheParking();
  std::lock_guard<std::mutex> lock(parking.mutex);
  Block block = parking.block;
  parking.block = Block{};
  return block;
}

// The larger of the parked block and `block` stays; the other is unmapped.
void Park(Block block) {
  // Pages past what this list wrote were handed back when it was parked
  // before. Best effort: on a kernel without MADV_FREE the pages stay.
  const size_t written = block.written < block.capacity ? block.written : block.capacity;
  if (written > kResidentParkedBytes) {
    madvise(block.data + kResidentParkedBytes, PageRounded(written) - kResidentParkedBytes,
            MADV_FREE);
  }
  block.written = 0;
  Parking& parking = TheParking();
  Block other;
  {
    std::lock_guard<std::mutex> lock(parking.mutex);
    if (parking.block.capacity < block.capacity) {
      other = parking.block;
      parking.block = block;
    } else {
      other = block;
    }
  }
  if (other.data != nullptr) munmap(other.data, other.capacity);
}

bool MapAtLeast(Block* block, size_t used, size_t bytes) {
  Block big = TakeParked();
  if (big.data != nullptr && big.capacity < bytes && !Remap(&big, bytes)) {
    Park(big);
    return false;
  }
  if (big.data == nullptr) {
    const size_t size = PageRounded(bytes);
    void* fresh = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fresh == MAP_FAILED) return false;
    big = Block{static_cast<unsigned char*>(fresh), size, true};
  }
  big.mapped = true;
  if (used != 0) std::memcpy(big.data, block->data, used);
  std::free(block->data);
  *block = big;
  return true;
}

}  // namespace

bool GrowBlock(Block* block, size_t used, size_t bytes) {
  if (bytes <= block->capacity) return true;
  if (block->mapped) return Remap(block, bytes);
  if (kMapLargeBlocks && bytes >= kMappedBlockBytes) return MapAtLeast(block, used, bytes);
  void* grown = std::realloc(block->data, bytes);
  if (grown == nullptr) return false;
  block->data = static_cast<unsigned char*>(grown);
  block->capacity = bytes;
  return true;
}

void FreeBlock(const Block& block) {
  if (block.mapped) {
    Park(block);
  } else {
    std::free(block.data);
  }
}

}  // namespace clientdb
