#include "console/clientdb/lists.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace clientdb {

namespace {

// What is kept of a live list beside its key: its kind, and its block
// without the address (the key is that address).
struct LiveList {
  ListKind kind;
  Block block;  // data null
};

// Live lists by disguised address: a leak checker scanning the registry
// finds no pointer to them, so a list that is never given back still shows
// as leaked.
struct Registry {
  std::mutex mutex;
  std::unordered_map<uintptr_t, LiveList> live;
};

uintptr_t Disguised(const void* list) { return ~reinterpret_cast<uintptr_t>(list); }

Registry& TheRegistry() {
  // Never destroyed: a list may be freed from a static destructor elsewhere.
  static Registry* registry = new Registry;
  return *registry;
}

constexpr size_t kFirstCapacity = 16;

}  // namespace

ListBuffer::~ListBuffer() {
  if (block_.data == nullptr) return;
  block_.written = headerSize_ + count_ * elementSize_;
  FreeBlock(block_);
}

void* ListBuffer::Append() {
  void* element = AppendToOverwrite();
  if (element != nullptr) std::memset(element, 0, elementSize_);
  return element;
}

void* ListBuffer::AppendToOverwrite() {
  if (block_.data == nullptr || count_ == capacity_) {
    const bool first = block_.data == nullptr;
    const size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
    if (!GrowBlock(&block_, headerSize_ + count_ * elementSize_,
                   headerSize_ + capacity * elementSize_)) {
      return nullptr;
    }
    if (first) std::memset(block_.data, 0, headerSize_);
    capacity_ = (block_.capacity - headerSize_) / elementSize_;
  }
  unsigned char* element = block_.data + headerSize_ + count_ * elementSize_;
  ++count_;
  return element;
}

void* ListBuffer::Publish(ListKind kind) {
  if (count_ == 0) return nullptr;
  block_.written = headerSize_ + count_ * elementSize_;
  Registry& registry = TheRegistry();
  try {
    std::lock_guard<std::mutex> lock(registry.mutex);
    Block rest = block_;
    rest.data = nullptr;
    registry.live.emplace(Disguised(block_.data), LiveList{kind, rest});
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  void* list = block_.data;
  block_ = Block{};
  count_ = capacity_ = 0;
  return list;
}

bool ReleaseList(void* list, ListKind kind) {
  Registry& registry = TheRegistry();
  Block block;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.live.find(Disguised(list));
    if (it == registry.live.end() || it->second.kind != kind) return false;
    block = it->second.block;
    registry.live.erase(it);
  }
  block.data = static_cast<unsigned char*>(list);
  FreeBlock(block);
  return true;
}

}  // namespace clientdb
