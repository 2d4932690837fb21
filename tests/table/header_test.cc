// GetClientTableHeader: the magic is checked byte by byte, the count is
// handed back unchecked, and the descriptor ends at the first record.
#include <gtest/gtest.h>

#include "table/table_file.h"
#include "table/table_io.h"
#include "tests/table/table_fixture.h"

namespace roster {
namespace {

using namespace roster_test;

class HeaderTest : public TableTest {
 protected:
  // Runs the primitive on the table file as it stands; the last error is 0
  // before the call so that "(%u)" shows what the step itself left.
  int Read(CLIENTTABLEHEADER* header) {
    TableFd fd;
    const std::u16string path = W(TablePath());
    EXPECT_TRUE(fd.Open(path.c_str(), OpenMode::kRead));
    Traces::Clear();
    port::SetLastError(0);
    const int ok = GetClientTableHeader(fd.get(), header);
    position_ = port::Seek(fd.get(), 0, port::kSeekCur);
    return ok;
  }
  int64_t position_ = -1;
};

TEST_F(HeaderTest, GoodHeaderIsReadUncheckedAndLeavesTheFileAtTheFirstRecord) {
  WriteTable(TableBytes(0xFFFFFFFFu, {Rec("a", 1, 1)}));
  CLIENTTABLEHEADER header = {};
  EXPECT_EQ(Read(&header), 1);
  EXPECT_EQ(header.dwRecordCount, 0xFFFFFFFFu);
  EXPECT_EQ(position_, 8);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:After Read", "2:Exit"}));
  for (const auto& l : Traces::All()) {
    EXPECT_EQ(l.function, "GetClientTableHeader");
    EXPECT_EQ(l.file, "cafun");
  }
}

TEST_F(HeaderTest, FilesThatAreNotTablesAreRefused) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* line;
  };
  Bytes lower = HeaderBytes(1, "acct");
  Bytes seven = HeaderBytes(1);
  seven.pop_back();
  const Case cases[] = {
      {"lower-case magic", lower, "1:memcmp failed(0)"},
      {"other magic", HeaderBytes(1, "ACCX"), "1:memcmp failed(0)"},
      {"seven bytes", seven, "1:Read failed for (0)"},
      {"empty file", {}, "1:Read failed for (0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteTable(c.bytes);
    CLIENTTABLEHEADER header = {};
    EXPECT_EQ(Read(&header), 0);
    EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", c.line}));
  }
}

TEST_F(HeaderTest, ArgumentsAndFailedStepsAreTracedAtTheirLevels) {
  WriteTable(TableBytes(1, {Rec("a", 1, 1)}));
  EXPECT_EQ(GetClientTableHeader(3, nullptr), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:NULL Parameter Received"}));

  Traces::Clear();
  CLIENTTABLEHEADER header = {};
  EXPECT_EQ(GetClientTableHeader(-1, &header), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:Invalid File Descriptor"}));

  port::InjectFault(port::Op::kSeek, port::kErrorInvalidHandle);
  EXPECT_EQ(Read(&header), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:lseek Failed(6)"}));

  port::InjectFault(port::Op::kRead, port::kErrorReadFault);
  EXPECT_EQ(Read(&header), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "1:Read failed for (30)"}));
}

}  // namespace
}  // namespace roster
