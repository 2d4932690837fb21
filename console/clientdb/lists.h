// Lists handed to callers: one block of fixed-size elements (behind an
// optional header, list_blocks.h), registered until the matching free call
// gives it back, so that a foreign or twice-freed pointer is refused.
#ifndef ROSTER_CONSOLE_CLIENTDB_LISTS_H_
#define ROSTER_CONSOLE_CLIENTDB_LISTS_H_

#include <cstddef>

#include "console/clientdb/list_blocks.h"

namespace clientdb {

enum class ListKind { kRecords, kClientInfo, kStatistics, kDevices, kGroups, kSnapshots };

class ListBuffer {
 public:
  explicit ListBuffer(size_t elementSize, size_t headerSize = 0)
      : elementSize_(elementSize), headerSize_(headerSize) {}
  ~ListBuffer();
  ListBuffer(const ListBuffer&) = delete;
  ListBuffer& operator=(const ListBuffer&) = delete;

  // A new zero-filled element at the end, or null when memory runs out.
  void* Append();
  // The same, not zero-filled, for an element the caller writes in full
  // before the list is handed out (a whole record: three blobs that cover
  // all of its bytes).
  void* AppendToOverwrite();
  size_t count() const { return count_; }
  void* header() { return block_.data; }
  // Hands the block out, registered as `kind`; null when it holds no
  // element or when registering fails.
  void* Publish(ListKind kind);

 private:
  size_t elementSize_;
  size_t headerSize_;
  size_t count_ = 0;
  size_t capacity_ = 0;  // elements that fit in block_
  Block block_;
};

// Frees a block that Publish handed out as `kind`. False when `list` is not
// such a live block (nothing is freed then).
bool ReleaseList(void* list, ListKind kind);

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_LISTS_H_
