// The sibling module loaders: the folder each looks in, and the line each
// failure traces.
#include <filesystem>

#include <gtest/gtest.h>

#include "summary/health_load.h"
#include "tests/util/testutil.h"
#include "tests/doubles/trace_capture.h"

namespace {

using roster::LoadDllFromAdminRootDir;
using roster::LoadDllFromCgiDir;
using roster_test::Traces;
using roster_test::U;
using Lines = std::vector<std::string>;

// Runs both loaders against a temporary console root that holds the same test module under two
// names, one at the root and one in the cgi folder. SetUp clears the trace after the copies, and
// the tests clear it again between groups of calls, because they compare the captured lines as
// whole lists. Lines() prefixes each text with its level, while Texts(n) gives the texts of level
// n alone.
class HealthLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(HEALTH_TEST_MODULE, root_.File("rptsvc.dll"));
    std::filesystem::copy_file(HEALTH_TEST_MODULE, root_.File("webconsole/cgi/netenum.dll"));
    Traces::Clear();
  }
  roster_test::TempConsoleRoot root_;
};

TEST_F(HealthLoadTest, LoadsFromTheRootAndFromTheCgiFolder) {
  port::HMODULE rptsvc = LoadDllFromAdminRootDir(u"rptsvc.dll");
  ASSERT_NE(rptsvc, nullptr);
  EXPECT_EQ(
      Traces::Lines(),
      (Lines{"2:Called...", "2:Loading DLL (" + root_.File("rptsvc.dll") + ")", "2:Success..."}));
  EXPECT_EQ(Traces::All()[0].function, "LoadDllFromAdminRootDir");
  EXPECT_EQ(Traces::All()[0].file, "cafun");
  EXPECT_NE(port::GetProcAddress(rptsvc, "CreateReportObject"), nullptr);
  EXPECT_EQ(port::FreeLibrary(rptsvc), 1);

  Traces::Clear();
  port::HMODULE netenum = LoadDllFromCgiDir(u"netenum.dll");
  ASSERT_NE(netenum, nullptr);
  // The loader joins folder and file name with a backslash, while the folder part keeps its
  // forward slash, so the expected text mixes both.
  EXPECT_EQ(Traces::Texts(2)[1], "Loading DLL (" + root_.File("webconsole/cgi\\netenum.dll") + ")");
  EXPECT_EQ(Traces::All()[0].function, "LoadDllFromCgiDir");
  EXPECT_EQ(port::FreeLibrary(netenum), 1);
}

TEST_F(HealthLoadTest, Failures) {
  EXPECT_EQ(LoadDllFromAdminRootDir(nullptr), nullptr);
  EXPECT_EQ(LoadDllFromCgiDir(nullptr), nullptr);
  EXPECT_EQ(Traces::Lines(),
            (Lines{"2:Called...", "1:Invalid Input", "2:Called...", "1:Invalid Input"}));

  Traces::Clear();
  EXPECT_EQ(LoadDllFromAdminRootDir(u"umstat.dll"), nullptr);
  // SetUp installs no umstat.dll, so the path is built without trouble and the load itself is what
  // fails.
  EXPECT_EQ(Traces::Texts(1), (Lines{"LoadLibraryExW failed for (" + root_.File("umstat.dll") +
                                     ") Dll with Error : (126)"}));

  // A name that does not fit the 260-character path.
  Traces::Clear();
  // 300 characters overflow the path on their own, whatever the length of the root.
  const std::u16string longName(300, u'a');
  EXPECT_EQ(LoadDllFromAdminRootDir(longName.c_str()), nullptr);
  EXPECT_EQ(LoadDllFromCgiDir(longName.c_str()), nullptr);
  EXPECT_EQ(Traces::Texts(1), (Lines{"StringCchCatW Fail...", "StringCchCatW Fail..."}));

  Traces::Clear();
  const std::string root = root_.path();
  // Earlier calls in this test already resolved the root, so these failures also show that it is
  // looked up afresh each time.
  unsetenv("ROSTER_CONSOLE_ROOT");
  EXPECT_EQ(LoadDllFromAdminRootDir(u"rptsvc.dll"), nullptr);
  EXPECT_EQ(LoadDllFromCgiDir(u"netenum.dll"), nullptr);
  setenv("ROSTER_CONSOLE_ROOT", root.c_str(), 1);
  EXPECT_EQ(Traces::Texts(1),
            (Lines{"GetAdmnConRootDir Fail...", "GetAdmnConWebConsoleRootDir Fail..."}));
}

}  // namespace
