// Where roster.dat lives: GetClientTablePath and GetClientTableFolder.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "roster/roster.h"
#include "table/table_file.h"
#include "tests/util/testutil.h"
#include "tests/doubles/trace_capture.h"

namespace roster {
namespace {

using roster_test::TempConsoleRoot;
using roster_test::Traces;
using roster_test::Utf8;

// Checks how the table's path and folder are built under a temporary console root, and which trace
// lines success and failure leave. Every test gets a new root_ and an empty trace store, as gtest
// builds the fixture afresh for each one. The sizes passed in count bytes, not WCHAR units.
class TablePathTest : public ::testing::Test {
 protected:
  void SetUp() override { Traces::Clear(); }
  TempConsoleRoot root_;
};

TEST_F(TablePathTest, NullBufferIsRefusedBeforeAnythingElse) {
  EXPECT_EQ(GetClientTablePath(nullptr, 520), 0);
  EXPECT_EQ(Traces::Lines(), (std::vector<std::string>{"2:Entry", "1:NULL Parameter received"}));
}

TEST_F(TablePathTest, MissingTableGivesTheLongPathAfterAShortPathFailure) {
  WCHAR path[MAX_PATH] = {};
  // A level 1 trace does not mean the call failed: without the file the short-path step reports
  // error 2, yet the result is 1 and the buffer holds the usable long path.
  EXPECT_EQ(GetClientTablePath(path, sizeof(path)), 1);
  EXPECT_EQ(Utf8(path), root_.File("roster.dat"));
  EXPECT_EQ(Traces::Lines(),
            (std::vector<std::string>{"2:Entry", "1:GetShortPathName Failed(2)", "2:Exit"}));
  for (const auto& l : Traces::All()) {
    EXPECT_EQ(l.function, "GetClientTablePath");
    EXPECT_EQ(l.file, "roster");
  }
}

TEST_F(TablePathTest, ExistingTableResolvesWithoutAnError) {
  roster_test::WriteFileBytes(root_.File("roster.dat"), {'A', 'C', 'C', 'T', 0, 0, 0, 0});
  WCHAR path[MAX_PATH] = {};
  EXPECT_EQ(GetClientTablePath(path, sizeof(path)), 1);
  EXPECT_EQ(Utf8(path), root_.File("roster.dat"));
  EXPECT_EQ(Traces::Lines(), (std::vector<std::string>{"2:Entry", "2:Exit"}));
}

TEST_F(TablePathTest, UnavailableRootNamesTheFailingCall) {
  unsetenv("ROSTER_CONSOLE_ROOT");
  WCHAR path[MAX_PATH] = {};
  EXPECT_EQ(GetClientTablePath(path, sizeof(path)), 0);
  const auto lines = Traces::All();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].level, 1);
  EXPECT_EQ(lines[1].text, "GetAdmnConRootDir Failed(203)");
  EXPECT_EQ(lines[1].function, "GetAdmnConRootDir");

  Traces::Clear();
  EXPECT_EQ(GetClientTableFolder(path, sizeof(path)), 0);
  ASSERT_EQ(Traces::All().size(), 2u);
  EXPECT_EQ(Traces::All()[1].text, "GetAdmnConRootDir Failed(203)");
  // Same text and error as above, but here the trace carries the caller's name and another file
  // tag, so the two lookups cannot share one trace call unnoticed.
  EXPECT_EQ(Traces::All()[1].function, "GetClientTableFolder");
  EXPECT_EQ(Traces::All()[1].file, "cafun");
}

TEST_F(TablePathTest, FolderPlusFileNameThatDoesNotFitFailsInsideTheBuffer) {
  const size_t folderUnits = root_.path().size();
  // Room for the folder and its terminator, not for "roster.dat" as well.
  std::vector<WCHAR> buffer(folderUnits + 5 + 8, 0x7777);
  const DWORD size = static_cast<DWORD>((folderUnits + 5) * sizeof(WCHAR));
  EXPECT_EQ(GetClientTablePath(buffer.data(), size), 0);
  // On failure the buffer must read as an empty string, not as a bare folder or a cut-off path.
  EXPECT_EQ(buffer[0], 0);
  for (size_t i = folderUnits + 5; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0x7777) << i;
  EXPECT_EQ(Traces::Lines(),
            (std::vector<std::string>{"2:Entry", "1:Path buffer too small for roster.dat"}));
}

TEST_F(TablePathTest, FolderEndsWithASeparator) {
  WCHAR folder[MAX_PATH] = {};
  EXPECT_EQ(GetClientTableFolder(folder, sizeof(folder)), 1);
  EXPECT_EQ(Utf8(folder), root_.path());
  EXPECT_EQ(Traces::Lines(), (std::vector<std::string>{"2:Entry", "2:Exit"}));
}

}  // namespace
}  // namespace roster
