// The counted records of a table, read from a descriptor in blocks rather
// than one read per record. Each record is reported as a read of that one
// record would have reported it: whole, or with what that read returned
// when it came up short (0 at the end of the file, the bytes of a partial
// record, or -1 with the last error set).
#ifndef ROSTER_TABLE_RECORD_BLOCKS_H_
#define ROSTER_TABLE_RECORD_BLOCKS_H_

#include <cstdint>
#include <memory>

#include "roster/record.h"
#include "table/table_file.h"

namespace roster {

// The largest block: 128 records, 767 KB, which stays in a core's cache
// while the records are looked at.
inline constexpr unsigned kMaxBlockRecords = 128;

class RecordBlocks {
 public:
  // At most `count` records from the descriptor's position on.
  RecordBlocks(int fd, uint64_t count) : fd_(fd), left_(count) {}
  RecordBlocks(const RecordBlocks&) = delete;
  RecordBlocks& operator=(const RecordBlocks&) = delete;

  // Reads the next records: returns how many arrived whole (at least one),
  // or 0 when the read of the next record came up short (shortRead() says
  // how) or all `count` records have been handed out (shortRead() is 0).
  // The records of the previous call are then gone.
  unsigned Next();
  const CLIENTTABLEREC& Record(unsigned i) const {
    return *reinterpret_cast<const CLIENTTABLEREC*>(block_ + kRecordBytes * i);
  }
  const BYTE* Bytes(unsigned i) const { return block_ + kRecordBytes * i; }
  // What a read of the one record after the last whole one returned.
  int shortRead() const { return short_; }

 private:
  // Room for `*records` records (fewer when memory runs out).
  BYTE* Room(unsigned* records);

  int fd_;
  uint64_t left_;
  // Blocks start at one record and double: a search that ends early reads
  // little, a scan of the whole table reads large blocks.
  unsigned window_ = 1;
  // Records to read one at a time after a block read failed, so that a
  // record the failure did not touch is still seen.
  unsigned single_ = 0;
  int pending_ = 0;  // bytes of a partial record behind the last whole one
  int short_ = 0;
  const BYTE* block_ = nullptr;
  CLIENTTABLEREC one_;
  std::unique_ptr<BYTE[]> heap_;
  unsigned heapRecords_ = 0;
};

}  // namespace roster

#endif  // ROSTER_TABLE_RECORD_BLOCKS_H_
