// The positional write-back of the whole-table operations: it lands on the
// record it read (same GUID, IP and name), where that record is now, and
// changes only the operation's own fields of it.
#include <cstring>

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
  // Runs the write-back inside a frame, as the whole-table operations do;
  // the change copies `part` of `source` over the record.
  WriteBack Run(DWORD index, const CLIENTTABLEREC& read, const CLIENTTABLEREC& source,
                const RecordPart& part) {
    Traces::Clear();
    WriteBack result = WriteBack::kFailed;
    const auto copyPart = [&](CLIENTTABLEREC& current) {
      std::memcpy(reinterpret_cast<BYTE*>(&current) + part.offset,
                  reinterpret_cast<const BYTE*>(&source) + part.offset, part.bytes);
    };
    RunExport(Frame("SetClientGroupIDByName"), [&](Call& call) {
      result = WriteBackAt(call, index, read, copyPart, part);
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

TEST_F(WriteBackTest, ARecordThatIsGoneIsLeftAloneAndAMovedOneIsFollowed) {
  const CLIENTTABLEREC r0 = Rec("alpha", 1, 1), r1 = Rec("beta", 2, 2);
  CLIENTTABLEREC source = r1;
  source.caInfo.wGroupID = 7;
  CLIENTTABLEREC otherGuid = r1, otherIp = r1;
  std::strcpy(otherGuid.caInfo.szClientGUID, "{another}");
  otherIp.caInfo.dwIPAddress = 99;
  struct Case {
    const char* what;
    Bytes now;  // the table when the write-back comes
  };
  // r1 was read at position 1; since then ...
  const Case gone[] = {
      {"another writer renamed it", TableBytes(2, {r0, Rec("BETA", 2, 2)})},
      {"another record took its place", TableBytes(2, {r0, r0})},
      {"a record of its name with another GUID took its place", TableBytes(2, {r0, otherGuid})},
      {"a record of its name with another IP took its place", TableBytes(2, {r0, otherIp})},
      {"it was deleted", TableBytes(1, {r0})},
  };
  for (const Case& c : gone) {
    SCOPED_TRACE(c.what);
    WriteTable(c.now);
    EXPECT_EQ(Run(1, r1, source, kWholeRecord), WriteBack::kChanged);
    EXPECT_EQ(ReadTable(), c.now);
    EXPECT_EQ(
        LinesOf("SetClientGroupIDByName"),
        (Lines{"2:Entry", "1:Record (00000001) changed since it was read, not written back"}));
  }

  // A delete moved it to position 0: it is changed there, without a line.
  WriteTable(TableBytes(2, {r1, otherGuid}));
  EXPECT_EQ(Run(1, r1, source, kWholeRecord), WriteBack::kWritten);
  EXPECT_EQ(ReadTable(), TableBytes(2, {source, otherGuid}));
  EXPECT_EQ(LinesOf("SetClientGroupIDByName"), (Lines{"2:Entry"}));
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
