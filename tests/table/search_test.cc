// GetIndexForWriteByIP / GetIndexForWriteByName: scan of the counted
// records (or to the end of a shorter file), first match wins, 0 / 1 / 2.
#include <gtest/gtest.h>

#include "table/table_file.h"
#include "table/table_io.h"
#include "tests/table/table_fixture.h"

namespace roster {
namespace {

using namespace roster_test;

// ByIp and ByName both go through Run, which resets index_ and count_ on each call, so a test has
// to check index_ before it searches again.
class SearchTest : public TableTest {
 protected:
  // Opens the table, runs `search` on it with a position preset to -7 and
  // the count of the file's header, as the writes pass it.
  template <class Search>
  int Run(Search search) {
    TableFd fd;
    const std::u16string path = W(TablePath());
    EXPECT_TRUE(fd.Open(path.c_str(), OpenMode::kRead));
    const Bytes file = ReadTable();
    // Bytes 4 to 7 hold the count, low byte first: 600 is stored as 0x58, 0x02, 0, 0. The top byte
    // is widened to unsigned before its shift, since a set high bit would not fit an int. A file
    // too short for a header counts as 0.
    count_ = file.size() < 8 ? 0 : file[4] | file[5] << 8 | file[6] << 16 | uint32_t{file[7]} << 24;
    Traces::Clear();
    // Cleared after the open and the header read, so the lines checked belong to the search alone,
    // and the 0 in "Read Failed(0)" is not an error left over from earlier.
    port::SetLastError(0);
    index_ = -7;
    return search(fd.get(), &index_);
  }
  int ByIp(DWORD ip) {
    // count_ is read inside the lambda, after Run has taken it from the file. Passed to Run as an
    // argument it would still be the count of the previous search.
    return Run([&](int fd, int32_t* i) { return GetIndexForWriteByIP(fd, i, ip, count_); });
  }
  int ByName(const std::string& name) {
    const std::u16string n = W(name);
    return Run(
        [&](int fd, int32_t* i) { return GetIndexForWriteByName(fd, i, n.c_str(), count_); });
  }
  int32_t index_ = -7;
  DWORD count_ = 0;
};

TEST_F(SearchTest, ResultsAcrossFileShapes) {
  const CLIENTTABLEREC a = Rec("alpha", 10, 1), b = Rec("beta", 20, 2), c = Rec("gamma", 20, 3);
  // Two whole records and 100 stray bytes. The copy below differs only in its count, 3 instead of
  // 2, which turns the same stray bytes into a counted record.
  Bytes partial = TableBytes(2, {a, b});
  partial.resize(partial.size() + 100, 0x55);
  Bytes partialCounted = partial;
  partialCounted[4] = 3;
  struct Case {
    const char* what;
    Bytes file;
    DWORD ip;
    int result;
    int32_t index;
    Lines lines;
  };
  // Index -7 means the search left the caller's position untouched, as it must for results 0 and
  // 2. A file that ends on a record boundary before its count is a plain miss (2); one that ends
  // inside a counted record is a failure (0), unless an earlier record already matched.
  const Case cases[] = {
      {"duplicates: the first wins",
       TableBytes(3, {a, b, c}),
       20,
       1,
       1,
       {"2:Entry", "2:Rec found with specified IP"}},
      {"absent", TableBytes(3, {a, b, c}), 99, 2, -7, {"2:Entry", "2:End of file"}},
      {"count 5 on 3 records", TableBytes(5, {a, b, c}), 99, 2, -7, {"2:Entry", "2:End of file"}},
      {"count 0: nothing is counted",
       TableBytes(0, {a, b}),
       20,
       2,
       -7,
       {"2:Entry", "2:End of file"}},
      {"a record behind the count is not looked at",
       TableBytes(1, {a, b}),
       20,
       2,
       -7,
       {"2:Entry", "2:End of file"}},
      {"a partial record behind the count is not read",
       partial,
       99,
       2,
       -7,
       {"2:Entry", "2:End of file"}},
      {"partial record within the count",
       partialCounted,
       99,
       0,
       -7,
       {"2:Entry", "2:Read Failed(0)", "2:Exit"}},
      {"match before the partial record",
       partialCounted,
       10,
       1,
       0,
       {"2:Entry", "2:Rec found with specified IP"}},
      {"header only", TableBytes(0, {}), 10, 2, -7, {"2:Entry", "2:End of file"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    WriteTable(k.file);
    EXPECT_EQ(ByIp(k.ip), k.result);
    EXPECT_EQ(index_, k.index);
    EXPECT_EQ(Traces::Lines(), k.lines);
  }
}

TEST_F(SearchTest, LargeTablesUpToAPartialRecordFarIn) {
  Bytes file = TableBytes(600, NumberedRecords(500));
  file.resize(file.size() + 100, 0x55);
  WriteTable(file);
  // Stored names are "pc<i>" and the search asks for "PC<i>", so each name hit also depends on
  // case folding.
  for (int32_t i : {0, 1, 2, 127, 128, 300, 499}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ByIp(static_cast<DWORD>(1000 + i)), 1);
    EXPECT_EQ(index_, i);
    EXPECT_EQ(ByName("PC" + std::to_string(i)), 1);
    EXPECT_EQ(index_, i);
  }
  // The numbered records start at IP 1000, so 7 is absent and the scan runs through all 500 whole
  // records into the 100 stray bytes, which the count of 600 still covers.
  EXPECT_EQ(ByIp(7), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:Read Failed(0)", "2:Exit"}));
  // Counted up to the partial record: the end of the records.
  file[4] = 500 & 0xFF;
  // 500 is 0x01F4, giving bytes 0xF4 and 0x01; the two upper count bytes are already zero.
  file[5] = 500 >> 8;
  WriteTable(file);
  EXPECT_EQ(ByIp(7), 2);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:End of file"}));
}

TEST_F(SearchTest, NamesFoldOnlyAsciiLetters) {
  CLIENTTABLEREC unterminated = Rec("x", 1, 4);
  for (auto& u : unterminated.caInfo.wszComputerName) u = u'Z';
  WriteTable(
      TableBytes(4, {Rec("Host-A1", 1, 1), Rec("\u00C9cole", 2, 2), Rec("", 3, 3), unterminated}));
  struct Case {
    std::string name;
    int result;
    int32_t index;
  };
  // The index is the position in the table written above. "host-a" shows that a prefix is no
  // match, and the empty name finds the nameless record at 2 rather than the first record.
  const Case cases[] = {
      {"host-a1", 1, 0},
      {"HOST-A1", 1, 0},
      {"\u00C9COLE", 1, 1},   // É itself matches, ASCII folded
      {"\u00E9cole", 2, -7},  // é does not match É
      {"host-a", 2, -7},
      {"", 1, 2},
      {std::string(260, 'Z'), 2, -7},  // a stored name without terminator matches nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ByName(c.name), c.result);
    EXPECT_EQ(index_, c.index);
    if (c.result == 1) {
      EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:Rec found with specified Computer name"}));
      for (const auto& l : Traces::All()) EXPECT_EQ(l.function, "GetIndexForWriteByName");
    }
  }
}

TEST_F(SearchTest, RefusalsAndFailedSteps) {
  WriteTable(TableBytes(1, {Rec("a", 1, 1)}));
  // Descriptor 3 is just a non-negative number here: the null check answers before the descriptor
  // matters.
  EXPECT_EQ(GetIndexForWriteByIP(3, nullptr, 1, 1), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "1:NULL Parameter received"}));
  Traces::Clear();
  int32_t index = 0;
  EXPECT_EQ(GetIndexForWriteByName(3, &index, nullptr, 1), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "1:NULL Parameter received"}));
  Traces::Clear();
  EXPECT_EQ(GetIndexForWriteByIP(-1, &index, 1, 1), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "1:Invalid FD received"}));

  port::InjectFault(port::Op::kSeek, port::kErrorInvalidHandle);
  EXPECT_EQ(ByIp(1), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:lseek Failed(6)"}));

  // Error 30 in the trace tells a failed read from a partial record, which shows 0. Both return 0
  // and trace an Exit line, while the failed seek above ends without one.
  port::InjectFault(port::Op::kRead, port::kErrorReadFault);
  EXPECT_EQ(ByIp(1), 0);
  EXPECT_EQ(index_, -7);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:Read Failed(30)", "2:Exit"}));
}

}  // namespace
}  // namespace roster
