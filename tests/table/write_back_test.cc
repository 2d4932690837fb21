// The positional write-back of the whole-table operations: it lands on the
// position the record was read from, and only while the record there still
// carries the name it was read with.
#include <gtest/gtest.h>

#include "frame/frame.h"
#include "roster/roster.h"
#include "table/write_back.h"
#include "tests/table/table_fixture.h"

namespace roster {
namespace {

using namespace roster_test;

class WriteBackTest : public TableTest {
 protected:
  // Runs the write-back inside a frame, as the whole-table operations do.
  WriteBack Run(DWORD index, const CLIENTTABLEREC& read, const CLIENTTABLEREC& source,
                const RecordPart& part) {
    Traces::Clear();
    WriteBack result = WriteBack::kFailed;
    RunExport(Frame("SetClientGroupIDByName"), [&](Call& call) {
      result = WriteBackAt(call, index, read.caInfo.wszComputerName, source, part);
      return call.DoneQuiet();
    });
    return result;
  }
};

TEST_F(WriteBackTest, LandsOnItsOwnPositionAmongRecordsOfOneName) {
  const CLIENTTABLEREC r0 = Rec("PC", 1, 1), r1 = Rec("PC", 2, 2), r2 = Rec("pc", 3, 3);
  WriteTable(TableBytes(3, {r0, r1, r2}));
  CLIENTTABLEREC changed = r1;
  changed.caInfo.wGroupID = 0x4242;
  changed.avInfo.dwNewVirusCount = 99;  // outside the agent part: not written
  EXPECT_EQ(Run(1, r1, changed, kAgentPart), WriteBack::kWritten);
  CLIENTTABLEREC expected = r1;
  expected.caInfo.wGroupID = 0x4242;
  EXPECT_EQ(ReadTable(), TableBytes(3, {r0, expected, r2}));
  EXPECT_EQ(LinesOf("SetClientGroupIDByName"), (Lines{"2:Entry"}));

  EXPECT_EQ(Run(2, r2, changed, kWholeRecord), WriteBack::kWritten);
  EXPECT_EQ(ReadTable(), TableBytes(3, {r0, expected, changed}));
}

TEST_F(WriteBackTest, ARecordThatChangedSinceItWasReadIsLeftAlone) {
  const CLIENTTABLEREC r0 = Rec("alpha", 1, 1), r1 = Rec("beta", 2, 2);
  struct Case {
    const char* what;
    Bytes now;  // the table when the write-back comes
    DWORD index;
    const char* line;
  };
  // r1 was read at position 1; since then ...
  const Case cases[] = {
      {"a delete moved it", TableBytes(1, {r1}), 1,
       "1:Record (00000001) changed since it was read, not written back"},
      {"another writer renamed it", TableBytes(2, {r0, Rec("BETA", 2, 2)}), 1,
       "1:Record (00000001) changed since it was read, not written back"},
      {"another record took its place", TableBytes(2, {r0, r0}), 1,
       "1:Record (00000001) changed since it was read, not written back"},
  };
  CLIENTTABLEREC source = r1;
  source.caInfo.wGroupID = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteTable(c.now);
    EXPECT_EQ(Run(c.index, r1, source, kWholeRecord), WriteBack::kChanged);
    EXPECT_EQ(ReadTable(), c.now);
    EXPECT_EQ(LinesOf("SetClientGroupIDByName"), (Lines{"2:Entry", c.line}));
  }
}

TEST_F(WriteBackTest, FailedStepsAreTracedInTheCallersName) {
  const CLIENTTABLEREC r0 = Rec("alpha", 1, 1);
  struct Case {
    const char* what;
    Bytes file;
    port::Op op;
    DWORD error;
    int skip;
    const char* line;
  };
  Bytes lower = TableBytes(1, {r0});
  lower[0] = 'a';
  const Case cases[] = {
      {"open", TableBytes(1, {r0}), port::Op::kOpen, 5, 0, "1:open failed(5)"},
      {"header", lower, port::Op::kCount, 0, 0, "1:GetClientTableHeader Failed"},
      {"counted but missing", TableBytes(2, {r0}), port::Op::kCount, 0, 0, "1:read failed(0)"},
      {"seek to read", TableBytes(1, {r0}), port::Op::kSeek, 6, 1, "1:lseek failed(6)"},
      {"seek to write", TableBytes(1, {r0}), port::Op::kSeek, 6, 2, "1:lseek failed(6)"},
      {"write", TableBytes(1, {r0}), port::Op::kWrite, 112, 0, "1:write failed(112)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteTable(c.file);
    port::SetLastError(0);
    if (c.op != port::Op::kCount) port::InjectFault(c.op, c.error, c.skip);
    const DWORD index = std::string(c.what) == "counted but missing" ? 1 : 0;
    const CLIENTTABLEREC read = index == 1 ? Rec("ghost", 9, 9) : r0;
    EXPECT_EQ(Run(index, read, read, kWholeRecord), WriteBack::kFailed);
    port::ClearFaults();
    EXPECT_EQ(LinesOf("SetClientGroupIDByName"), (Lines{"2:Entry", c.line}));
    EXPECT_EQ(ReadTable(), c.file);
  }
}

}  // namespace
}  // namespace roster
