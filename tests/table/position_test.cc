// The readers by position: a position must lie below the header count, and
// a counted record missing from the file fails at the read.
#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

#include "roster/roster.h"
#include "tests/table/table_fixture.h"

namespace roster {
namespace {

using namespace roster_test;

// Reads records by position from small table files and checks results, bytes and trace order.
// GetClientTableRec opens the file, has the header checked, compares the position with the
// header's count, then seeks and reads; the expected traces pin that order. The part getters go
// through it and copy out their slice, so its failure becomes theirs. Three records are prepared,
// giving valid positions 0 to 2 when the header count is 3.
class PositionTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    for (uint32_t i = 0; i < 3; ++i) recs_.push_back(Rec("host" + std::to_string(i), 10 + i, i));
  }
  std::vector<CLIENTTABLEREC> recs_;
};

TEST_F(PositionTest, ReadsTheRecordAtItsPosition) {
  WriteTable(TableBytes(3, recs_));
  for (DWORD i = 0; i < 3; ++i) {
    Traces::Clear();
    CLIENTTABLEREC out;
    EXPECT_EQ(GetClientTableRec(i, &out), 1);
    EXPECT_EQ(RecordBytes(out), RecordBytes(recs_[i]));
    // AllLines keeps the callees' lines in place, so this fixes the nesting: the path is resolved
    // before the open and the header is read before the seek. The trailing space in "After Read "
    // is part of the compared text.
    EXPECT_EQ(AllLines(), (Lines{"GetClientTableRec 2:Entry", "GetClientTablePath 2:Entry",
                                 "GetClientTablePath 2:Exit", "GetClientTableRec 2:After open",
                                 "GetClientTableHeader 2:Entry",
                                 "GetClientTableHeader 2:After Read", "GetClientTableHeader 2:Exit",
                                 "GetClientTableRec 2:File pointer at specified Record",
                                 "GetClientTableRec 2:After Read ", "GetClientTableRec 2:Exit"}));
  }
}

TEST_F(PositionTest, PositionsAtOrPastTheCount) {
  struct Case {
    const char* what;
    Bytes file;
    DWORD index;
    const char* line;
  };
  // The count comes from the header, not the file size: 0xABC is claimed over three records and
  // position 0xABC is still refused as equal to it. Both numbers print as eight upper-case hex
  // digits.
  const Case cases[] = {
      {"equal to the count", TableBytes(3, recs_), 3,
       "1:Invalid index Count (00000003) Index (00000003)"},
      {"far past", TableBytes(3, recs_), 0xFFFFFFFFu,
       "1:Invalid index Count (00000003) Index (FFFFFFFF)"},
      {"empty table", TableBytes(0, {}), 0, "1:Invalid index Count (00000000) Index (00000000)"},
      {"upper-case digits", TableBytes(0xABCu, recs_), 0xABCu,
       "1:Invalid index Count (00000ABC) Index (00000ABC)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteTable(c.file);
    Traces::Clear();
    CLIENTTABLEREC out = recs_[0];
    EXPECT_EQ(GetClientTableRec(c.index, &out), 0);
    EXPECT_EQ(LinesOf("GetClientTableRec"), (Lines{"2:Entry", "2:After open", c.line}));
  }
}

TEST_F(PositionTest, CountedRecordsMissingFromTheFile) {
  // A header claiming 5 on 3 records: position 3 is below the count.
  WriteTable(TableBytes(5, recs_));
  CLIENTTABLEREC out;
  // Position 3 starts at 8 + 3 * 5990 = 17978, exactly the end of the file, so the read comes up
  // short without a system error. The trace prints the last error, which is zeroed here so that a
  // leftover value cannot change the text.
  port::SetLastError(0);
  EXPECT_EQ(GetClientTableRec(3, &out), 0);
  EXPECT_EQ(LinesOf("GetClientTableRec"),
            (Lines{"2:Entry", "2:After open", "2:File pointer at specified Record",
                   "1:read failed for (0)"}));

  // The far end of a 32-bit count: the offset needs 64 bits; the seek or
  // the read fails, nothing is read.
  WriteTable(TableBytes(0xFFFFFFFFu, recs_));
  Traces::Clear();
  // This position is one below the count, so it passes the check. Its offset is 8 + 4294967294 *
  // 5990, about 25.7 trillion, far past 32 bits. Whether a seek that far succeeds depends on the
  // file system, so either message is accepted.
  EXPECT_EQ(GetClientTableRec(0xFFFFFFFEu, &out), 0);
  const Lines errors = Traces::Texts(1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].rfind("lseek failed for (", 0) == 0 ||
              errors[0].rfind("read failed for (", 0) == 0)
      << errors[0];
  // The inflated count does no harm to records that are present: position 2 still reads.
  EXPECT_EQ(GetClientTableRec(2, &out), 1);
}

TEST_F(PositionTest, FailedStepsAndRefusal) {
  CLIENTTABLEREC out;
  EXPECT_EQ(GetClientTableRec(0, nullptr), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "1:NULL Parameter received"}));

  Traces::Clear();
  EXPECT_EQ(GetClientTableRec(0, &out), 0);
  EXPECT_EQ(LinesOf("GetClientTableRec"), (Lines{"2:Entry", "1:open failed for (2)"}));

  WriteTable(HeaderBytes(3, "ACCt"));
  Traces::Clear();
  EXPECT_EQ(GetClientTableRec(0, &out), 0);
  EXPECT_EQ(LinesOf("GetClientTableRec"),
            (Lines{"2:Entry", "2:After open", "1:GetClientTableHeader Failed"}));

  WriteTable(TableBytes(3, recs_));
  port::InjectFault(port::Op::kSeek, port::kErrorInvalidHandle, 1);  // header 1, record 2
  Traces::Clear();
  EXPECT_EQ(GetClientTableRec(1, &out), 0);
  EXPECT_EQ(LinesOf("GetClientTableRec"),
            (Lines{"2:Entry", "2:After open", "1:lseek failed for (6)"}));
  // The 1 lets the header's read through and fails the record's. The seek fault above must be used
  // up by now, since this call has to pass both of its seeks to get here.
  port::InjectFault(port::Op::kRead, port::kErrorReadFault, 1);
  Traces::Clear();
  EXPECT_EQ(GetClientTableRec(1, &out), 0);
  EXPECT_EQ(LinesOf("GetClientTableRec"),
            (Lines{"2:Entry", "2:After open", "2:File pointer at specified Record",
                   "1:read failed for (30)"}));
}

TEST_F(PositionTest, PartGettersCopyTheirPart) {
  struct Getter {
    const char* function;
    std::function<BOOLEAN(DWORD, void*)> get;
    size_t offset;
    size_t bytes;
  };
  const Getter getters[] = {
      {"GetClientAgentInfo",
       [](DWORD i, void* o) { return GetClientAgentInfo(i, static_cast<CAINFO*>(o)); }, 0, 3342},
      {"GetClientOSInfo",
       [](DWORD i, void* o) { return GetClientOSInfo(i, static_cast<OSINFO*>(o)); }, 3342, 1928},
      {"GetClientAVInfo",
       [](DWORD i, void* o) { return GetClientAVInfo(i, static_cast<AVINFO*>(o)); }, 5270, 720},
  };
  WriteTable(TableBytes(3, recs_));
  for (const Getter& g : getters) {
    SCOPED_TRACE(g.function);
    Traces::Clear();
    Bytes out(g.bytes, 0);
    EXPECT_EQ(g.get(2, out.data()), 1);
    const Bytes whole = RecordBytes(recs_[2]);
    EXPECT_EQ(out, Bytes(whole.begin() + g.offset, whole.begin() + g.offset + g.bytes));
    EXPECT_EQ(LinesOf(g.function),
              (Lines{"2:Entry", "2:After GetClientTableRec", "2:After memcpy", "2:Exit"}));

    Traces::Clear();
    // The fill shows that a failed getter leaves the caller's buffer alone; position 3 equals the
    // count and is refused before anything is copied.
    Bytes untouched(g.bytes, 0xEE);
    EXPECT_EQ(g.get(3, untouched.data()), 0);
    EXPECT_EQ(untouched, Bytes(g.bytes, 0xEE));
    EXPECT_EQ(LinesOf(g.function), (Lines{"2:Entry", "1:GetClientTableRec Failed"}));

    Traces::Clear();
    // Position 0 is valid, so the null pointer alone causes the refusal, and the two lines show
    // that GetClientTableRec was not entered.
    EXPECT_EQ(g.get(0, nullptr), 0);
    EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "1:NULL Parameter received"}));
  }
}

}  // namespace
}  // namespace roster
