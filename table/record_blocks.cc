#include "table/record_blocks.h"

#include <algorithm>
#include <new>

#include "platform/port.h"

namespace roster {

BYTE* RecordBlocks::Room(unsigned* records) {
  if (*records > 1 && heapRecords_ < *records) {
    // Sized once for the largest block this table can need; left
    // uninitialised, as every block is read over before it is looked at.
    const unsigned want =
        static_cast<unsigned>(std::min<uint64_t>(std::max(*records, kMaxBlockRecords), left_));
    heap_.reset(new (std::nothrow) BYTE[static_cast<size_t>(kRecordBytes) * want]);
    heapRecords_ = heap_ ? want : 0;
  }
  if (*records > 1 && heapRecords_ >= *records) return heap_.get();
  *records = 1;
  return reinterpret_cast<BYTE*>(&one_);
}

unsigned RecordBlocks::Next() {
  for (;;) {
    if (pending_ != 0) {
      short_ = pending_;
      pending_ = 0;
      left_ = 0;
      return 0;
    }
    if (left_ == 0) {
      short_ = 0;
      return 0;
    }
    unsigned want = single_ > 0 ? 1 : static_cast<unsigned>(std::min<uint64_t>(window_, left_));
    BYTE* room = Room(&want);
    const int got = port::Read(fd_, room, static_cast<unsigned>(kRecordBytes) * want);
    if (got < 0 && want > 1) {
      single_ = want;  // nothing was read: the same records again, one by one
      continue;
    }
    if (single_ > 0) --single_;
    if (got <= 0 || got < kRecordBytes) {
      short_ = got;
      left_ = 0;
      return 0;
    }
    const auto whole = static_cast<unsigned>(got / kRecordBytes);
    pending_ = static_cast<int>(got % kRecordBytes);
    left_ -= whole;
    window_ = std::min(window_ * 2, kMaxBlockRecords);
    block_ = room;
    return whole;
  }
}

}  // namespace roster
