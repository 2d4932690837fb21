#include "console/clientdb/lists.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace clientdb {

namespace {

// Live lists by disguised address: a leak checker scanning the registry
// finds no pointer to them, so a list that is never given back still shows
// as leaked.
struct Registry {
  std::mutex mutex;
  std::unordered_map<uintptr_t, ListKind> live;
};

uintptr_t Disguised(const void* list) { return ~reinterpret_cast<uintptr_t>(list); }

Registry& TheRegistry() {
  // Never destroyed: a list may be freed from a static destructor elsewhere.
  static Registry* registry = new Registry;
  return *registry;
}

constexpr size_t kFirstCapacity = 16;

}  // namespace

ListBuffer::~ListBuffer() { std::free(data_); }

void* ListBuffer::Append() {
  void* element = AppendToOverwrite();
  if (element != nullptr) std::memset(element, 0, elementSize_);
  return element;
}

void* ListBuffer::AppendToOverwrite() {
  if (data_ == nullptr || count_ == capacity_) {
    size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
    void* grown = std::realloc(data_, headerSize_ + capacity * elementSize_);
    if (grown == nullptr) return nullptr;
    data_ = static_cast<unsigned char*>(grown);
    if (capacity_ == 0) std::memset(data_, 0, headerSize_);
    capacity_ = capacity;
  }
  unsigned char* element = data_ + headerSize_ + count_ * elementSize_;
  ++count_;
  return element;
}

void* ListBuffer::Publish(ListKind kind) {
  if (count_ == 0) return nullptr;
  Registry& registry = TheRegistry();
  try {
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.live.emplace(Disguised(data_), kind);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  void* list = data_;
  data_ = nullptr;
  count_ = capacity_ = 0;
  return list;
}

bool ReleaseList(void* list, ListKind kind) {
  Registry& registry = TheRegistry();
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.live.find(Disguised(list));
    if (it == registry.live.end() || it->second != kind) return false;
    registry.live.erase(it);
  }
  std::free(list);
  return true;
}

}  // namespace clientdb
