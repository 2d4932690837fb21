// RecordBlocks: the counted records read in growing blocks, each reported
// as a read of that one record would have reported it.
#include "table/record_blocks.h"

#include <gtest/gtest.h>

#include "table/table_io.h"
#include "tests/table/table_fixture.h"

namespace roster {
namespace {

using namespace roster_test;

// `records` numbered records under `count`, and part of one more.
Bytes Table(uint32_t count, size_t records, size_t partialBytes = 0) {
  Bytes b = TableBytes(count, NumberedRecords(records));
  b.resize(b.size() + partialBytes, 0x55);
  return b;
}

class RecordBlocksTest : public TableTest {
 protected:
  struct Seen {
    size_t records = 0;
    bool inOrder = true;
    int shortRead = 0;
    int64_t position = 0;  // where the descriptor was left
  };
  Seen ReadAll(uint64_t count) {
    TableFd fd;
    const std::u16string path = W(TablePath());
    EXPECT_TRUE(fd.Open(path.c_str(), OpenMode::kRead));
    EXPECT_TRUE(SeekTo(fd.get(), 8));
    RecordBlocks blocks(fd.get(), count);
    Seen seen;
    while (const unsigned got = blocks.Next()) {
      for (unsigned i = 0; i < got; ++i, ++seen.records) {
        const CLIENTTABLEREC& r = blocks.Record(i);
        if (r.caInfo.dwIPAddress != 1000 + seen.records ||
            std::memcmp(&r, blocks.Bytes(i), sizeof(r)) != 0) {
          seen.inOrder = false;
        }
      }
    }
    seen.shortRead = blocks.shortRead();
    EXPECT_EQ(blocks.Next(), 0u);  // and it stays at the end
    seen.position = port::Seek(fd.get(), 0, port::kSeekCur);
    return seen;
  }
};

TEST_F(RecordBlocksTest, EveryCountedRecordOnceAndWhatTheReadOfTheNextOneReturned) {
  struct Case {
    const char* what;
    Bytes file;
    uint64_t count;
    size_t records;
    int shortRead;
  };
  const Case cases[] = {
      {"none", Table(0, 0), 0, 0, 0},
      {"one", Table(1, 1), 1, 1, 0},
      {"three", Table(3, 3), 3, 3, 0},
      {"many blocks", Table(700, 700), 700, 700, 0},
      {"behind the count nothing is read", Table(300, 700, 100), 300, 300, 0},
      {"file shorter than its count", Table(700, 400), 700, 400, 0},
      {"partial record deep in the table", Table(700, 400, 100), 700, 400, 100},
      {"partial record in an early block", Table(700, 5, 100), 700, 5, 100},
      {"partial first record", Table(2, 0, 100), 2, 0, 100},
      {"the last counted record partial", Table(300, 299, 5989), 300, 299, 5989},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteTable(c.file);
    const Seen seen = ReadAll(c.count);
    EXPECT_EQ(seen.records, c.records);
    EXPECT_TRUE(seen.inOrder);
    EXPECT_EQ(seen.shortRead, c.shortRead);
    // Never a byte past the counted records.
    EXPECT_LE(seen.position, static_cast<int64_t>(8 + kRec * c.count));
  }
}

TEST_F(RecordBlocksTest, AFailedBlockIsReadAgainOneRecordAtATime) {
  WriteTable(Table(20, 20));
  // Blocks of 1, 2, 4 and 8 records: the fourth read holds records 7 to 14.
  port::InjectFault(port::Op::kRead, port::kErrorReadFault, 3);
  Seen seen = ReadAll(20);
  EXPECT_EQ(seen.records, 20u);
  EXPECT_TRUE(seen.inOrder);
  EXPECT_EQ(seen.shortRead, 0);

  // A record that stays unreadable is reported where a read of it alone
  // fails, after every record before it.
  port::ClearFaults();
  port::InjectFault(port::Op::kRead, port::kErrorReadFault, 3, true);
  seen = ReadAll(20);
  EXPECT_EQ(seen.records, 7u);
  EXPECT_EQ(seen.shortRead, -1);
  EXPECT_EQ(port::GetLastError(), port::kErrorReadFault);
}

}  // namespace
}  // namespace roster
