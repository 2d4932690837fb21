#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/console/console_testing.h"

namespace roster_test {
namespace {

namespace fs = std::filesystem;

struct ShellResult {
  int status;
  std::string out;
};

// Runs a fixed shell command; paths reach it through the environment only.
ShellResult Shell(const char* command) {
  ShellResult run{-1, {}};
  FILE* pipe = popen(command, "r");
  if (pipe == nullptr) return run;
  char chunk[512];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) run.out.append(chunk, n);
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class MkConsoleTest : public ::testing::Test {
 protected:
  MkConsoleTest() {
    std::string tmpl = (fs::temp_directory_path() / "roster-mkconsole-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir_ = tmpl;
  }
  ~MkConsoleTest() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string dir_;
  ScopedEnv bin_{"MKC_BIN", MKCONSOLE_PATH};
};

TEST_F(MkConsoleTest, LaysOutTheRootAndPrintsAnExportLineTheShellReadsBack) {
  // Blanks, a quote and shell syntax in the name must come back unchanged.
  const std::string root = dir_ + "/new console/it's $(not run)";
  ScopedEnv path("MKC_PATH", root);
  ShellResult run =
      Shell(R"sh(eval "$("$MKC_BIN" "$MKC_PATH")" && printf '%s' "$ROSTER_CONSOLE_ROOT")sh");
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.out, root + "/");
  for (const char* sub : {"config", "viruslog", "webconsole", "webconsole/cgi"}) {
    EXPECT_TRUE(fs::is_directory(root + "/" + sub)) << sub;
  }
  for (const char* module :
       {"rptsvc.dll", "evtmsg.dll", "umstat.dll", "webconsole/cgi/netenum.dll"}) {
    EXPECT_TRUE(fs::is_regular_file(root + "/" + module)) << module;
  }
  // Again on the existing layout: still fine.
  EXPECT_EQ(Shell(R"sh("$MKC_BIN" "$MKC_PATH" >/dev/null)sh").status, 0);
}

// Without ROSTER_MODULE_DIR the modules come from modules/ beside bin/; a
// missing module is an error.
TEST_F(MkConsoleTest, ModulesComeFromBesideTheProgram) {
  ScopedEnv path("MKC_PATH", dir_ + "/root");
  EXPECT_EQ(Shell(R"sh(env -u ROSTER_MODULE_DIR "$MKC_BIN" "$MKC_PATH" >/dev/null)sh").status, 0);
  EXPECT_TRUE(fs::is_regular_file(dir_ + "/root/rptsvc.dll"));
  ScopedEnv empty("MKC_EMPTY", dir_);
  EXPECT_EQ(
      Shell(R"sh(ROSTER_MODULE_DIR="$MKC_EMPTY" "$MKC_BIN" "$MKC_PATH" 2>/dev/null)sh").status, 1);
}

TEST_F(MkConsoleTest, RelativePathIsPrintedAbsolute) {
  ScopedEnv path("MKC_DIR", dir_);
  ShellResult run = Shell(R"sh(cd "$MKC_DIR" && "$MKC_BIN" ./root)sh");
  ASSERT_EQ(run.status, 0);
  // The working folder is known by its canonical name.
  EXPECT_EQ(run.out, "export ROSTER_CONSOLE_ROOT='" + fs::canonical(dir_).string() + "/root/'\n");
}

TEST_F(MkConsoleTest, RefusesBadArgumentsAndUnwritablePlaces) {
  EXPECT_EQ(Shell(R"sh("$MKC_BIN" 2>/dev/null)sh").status, 2);
  EXPECT_EQ(Shell(R"sh("$MKC_BIN" a b 2>/dev/null)sh").status, 2);
  // A file where a folder must go.
  ScopedEnv path("MKC_PATH", dir_ + "/file");
  std::FILE* f = std::fopen((dir_ + "/file").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ShellResult run = Shell(R"sh("$MKC_BIN" "$MKC_PATH" 2>/dev/null)sh");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace roster_test
