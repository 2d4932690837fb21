/*
 * Checks the functions that return the console's folders as UTF-16 paths, and the one that sets
 * the console root. They take their answers from environment variables, which are the state these
 * tests share, so the fixture clears them before a test sets the ones it needs. The folder
 * functions have one signature and are mostly run in loops over a table, which holds them to the
 * same rules for separators, buffer sizes and errors. Errors arrive through the last-error value,
 * which is zeroed before a call so that an old code cannot pass for a new one.
 */
#include "outside/conpaths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/port.h"
#include "roster/console_root.h"
#include "roster/last_failure.h"
#include "tests/console/console_testing.h"
#include "tests/util/testutil.h"

namespace roster_test {
namespace {

using FolderFn = BOOLEAN ROSTER_CALL (*)(WCHAR*, DWORD);

struct Folder {
  const char* name;
  FolderFn fn;
  const char* overrideVar;
  // What follows the root in the returned path, closing separator included; it is empty for the
  // root itself.
  const char* sub;
};

const Folder kFolders[] = {
    {"root", GetAdmnConRootDir, nullptr, ""},
    {"config", GetAdmnConConfigDir, "ROSTER_CONFIG_DIR", "config/"},
    {"viruslog", GetAdmnConVirusLogDir, "ROSTER_VIRUSLOG_DIR", "viruslog/"},
    {"webconsole", GetAdmnConWebConsoleRootDir, "ROSTER_WEBCONSOLE_DIR", "webconsole/"},
};

// Every variable of the library, unset for the test unless it says so.
class ConPathsTest : public ::testing::Test {
 protected:
  // Without this, a variable set in the shell that runs the tests would change the expected
  // folders.
  ScopedEnv root_{"ROSTER_CONSOLE_ROOT", std::nullopt};
  ScopedEnv config_{"ROSTER_CONFIG_DIR", std::nullopt};
  ScopedEnv viruslog_{"ROSTER_VIRUSLOG_DIR", std::nullopt};
  ScopedEnv webconsole_{"ROSTER_WEBCONSOLE_DIR", std::nullopt};
};

// The folder as UTF-8, or "fail:<last error>".
std::string Call(FolderFn fn, DWORD bytes = 520) {
  // For the default of 520 bytes this makes 261 units, one more than the function is told about.
  // The extra unit also keeps the buffer from being empty when bytes is 0.
  std::vector<WCHAR> buf(bytes / sizeof(WCHAR) + 1, u'#');
  port::SetLastError(0);
  if (!fn(buf.data(), bytes)) return "fail:" + std::to_string(port::GetLastError());
  return Utf8(buf.data());
}

TEST_F(ConPathsTest, FoldersLieInTheRootAndEndWithASeparator) {
  const struct {
    const char* root;
    const char* rootSeen;  // the root as returned
  } roots[] = {
      {"/srv/console", "/srv/console/"},
      {"/srv/console/", "/srv/console/"},
      {"C:\\console\\", "C:\\console\\"},  // a given backslash is kept
      {"relative", "relative/"},
  };
  for (const auto& r : roots) {
    // Lives for one pass of the loop, so each root is tried on its own.
    ScopedEnv root("ROSTER_CONSOLE_ROOT", r.root);
    for (const Folder& f : kFolders) {
      SCOPED_TRACE(std::string(r.root) + " " + f.name);
      // The separator added is a slash even after a root with backslashes: "relative" gives
      // "relative/config/", while "C:\console\" gives "C:\console\config/".
      EXPECT_EQ(Call(f.fn), std::string(r.rootSeen) + f.sub);
    }
  }
}

TEST_F(ConPathsTest, EachFolderCanBeSetOnItsOwn) {
  ScopedEnv config("ROSTER_CONFIG_DIR", "/etc/roster");
  ScopedEnv viruslog("ROSTER_VIRUSLOG_DIR", "/var/log/virus/");
  ScopedEnv webconsole("ROSTER_WEBCONSOLE_DIR", "D:\\web\\");
  // Without a root, the folders that have their own variable still resolve.
  EXPECT_EQ(Call(GetAdmnConRootDir), "fail:203");
  EXPECT_EQ(Call(GetAdmnConConfigDir), "/etc/roster/");
  EXPECT_EQ(Call(GetAdmnConVirusLogDir), "/var/log/virus/");
  EXPECT_EQ(Call(GetAdmnConWebConsoleRootDir), "D:\\web\\");
  ScopedEnv root("ROSTER_CONSOLE_ROOT", "/srv/c");
  // A second guard on the variable that config already holds. Locals are destroyed in reverse
  // order, so this one is undone first.
  ScopedEnv emptyConfig("ROSTER_CONFIG_DIR", "");  // empty counts as unset
  EXPECT_EQ(Call(GetAdmnConConfigDir), "/srv/c/config/");
  // The folder's own variable still wins now that a root is set.
  EXPECT_EQ(Call(GetAdmnConVirusLogDir), "/var/log/virus/");
}

TEST_F(ConPathsTest, UnconfiguredRootFailsWith203AndLeavesTheBuffer) {
  // Unset and empty must behave alike, so both go through the same checks.
  for (std::optional<std::string> value :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv root("ROSTER_CONSOLE_ROOT", value);
    for (const Folder& f : kFolders) {
      SCOPED_TRACE(f.name);
      WCHAR buf[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
      port::SetLastError(0);
      EXPECT_EQ(f.fn(buf, sizeof buf), 0);
      EXPECT_EQ(port::GetLastError(), port::kErrorEnvvarNotFound);
      EXPECT_EQ(buf[0], u'#');
    }
  }
}

TEST_F(ConPathsTest, NullBufferFailsWith87) {
  // A valid root leaves the null buffer as the one thing that can fail.
  ScopedEnv root("ROSTER_CONSOLE_ROOT", "/srv/c");
  for (const Folder& f : kFolders) {
    SCOPED_TRACE(f.name);
    port::SetLastError(0);
    EXPECT_EQ(f.fn(nullptr, 520), 0);
    EXPECT_EQ(port::GetLastError(), port::kErrorInvalidParameter);
  }
}

TEST_F(ConPathsTest, TooSmallBufferFailsWith122AndWritesNothing) {
  ScopedEnv root("ROSTER_CONSOLE_ROOT", "/srv/c");
  for (const Folder& f : kFolders) {
    const std::string expected = std::string("/srv/c/") + f.sub;
    // Sizes are in bytes and include the terminator: "/srv/c/config/" has 14 units, so 30 bytes
    // are needed.
    const DWORD needed = static_cast<DWORD>((expected.size() + 1) * sizeof(WCHAR));
    // For that folder the sizes are 0, 1, 28, 29 and 30. 28 bytes hold the text without its
    // terminator, and 29 are a single byte short.
    for (DWORD size : {0u, 1u, needed - 2, needed - 1, needed}) {
      SCOPED_TRACE(std::string(f.name) + " size " + std::to_string(size));
      // The 16 bytes past the needed size are a guard area, and the fill value makes any write
      // visible.
      std::vector<uint8_t> buf(needed + 16, 0xA5);
      port::SetLastError(0);
      BOOLEAN ok = f.fn(reinterpret_cast<WCHAR*>(buf.data()), size);
      if (size == needed) {
        ASSERT_EQ(ok, 1);
        EXPECT_EQ(Utf8(reinterpret_cast<const WCHAR*>(buf.data())), expected);
        // Even on success nothing may be written behind the terminator.
        EXPECT_TRUE(
            std::all_of(buf.begin() + needed, buf.end(), [](uint8_t b) { return b == 0xA5; }));
      } else {
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(port::GetLastError(), port::kErrorInsufficientBuffer);
        // A refused call must leave no partial path, not even a cut-off beginning.
        EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0xA5; }));
      }
    }
  }
}

TEST_F(ConPathsTest, Utf8ValuesBecomeUtf16) {
  const std::string root = "/srv/Bücher/控制台/😀";
  ScopedEnv env("ROSTER_CONSOLE_ROOT", root);
  WCHAR buf[260];
  ASSERT_EQ(GetAdmnConConfigDir(buf, sizeof buf), 1);
  EXPECT_EQ(std::u16string(buf), U(root + "/config/"));
  // One unit per character, the emoji as one surrogate pair.
  EXPECT_EQ(std::u16string(buf).size(), 26u);
  EXPECT_EQ(buf[16], 0xD83D);
  EXPECT_EQ(buf[17], 0xDE00);
}

TEST_F(ConPathsTest, SetRootTakesOnlyAConsoleRoot) {
  TempConsoleRoot dir;  // has config/; ROSTER_CONSOLE_ROOT is reset below
  const std::string plain = dir.File("plain/");
  const std::string file = dir.File("file.txt");
  ASSERT_EQ(mkdir(plain.c_str(), 0755), 0);
  WriteFileBytes(file, {'x'});
  struct Case {
    const char* what;
    // An empty path stands for a null pointer when the call is made below.
    std::string path;
    DWORD error;
    std::string message;
  };
  const Case cases[] = {
      {"null", "", 87, "No console root folder given"},
      {"missing", dir.File("nowhere"), 3,
       "The console root " + dir.File("nowhere") + " does not exist"},
      {"a file", file, 267, "The console root " + file + " is not a folder"},
      {"no config/", plain, 267,
       plain + " is not a console root: it has no " + plain +
           "config/ folder (rosterctl init lays one out)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared on each pass, so the later check proves that a refused folder was not stored as the
    // root.
    unsetenv("ROSTER_CONSOLE_ROOT");
    port::SetLastError(0);
    EXPECT_FALSE(SetAdmnConRootDir(c.path.empty() ? nullptr : c.path.c_str()));
    EXPECT_EQ(port::GetLastError(), c.error);
    EXPECT_EQ(std::getenv("ROSTER_CONSOLE_ROOT"), nullptr);
    ROSTERFAILURE f;
    // Besides the error code, a refusal leaves a record naming the function and giving a readable
    // message.
    ASSERT_TRUE(RosterGetLastFailure(&f));
    EXPECT_STREQ(f.szFunction, "SetAdmnConRootDir");
    EXPECT_EQ(f.szMessage, c.message);
  }

  // A console root named without its separator gets one.
  std::string named = dir.path();
  // Drops the closing separator, which the stored value must have again.
  named.pop_back();
  ASSERT_TRUE(SetAdmnConRootDir(named.c_str()));
  EXPECT_STREQ(std::getenv("ROSTER_CONSOLE_ROOT"), dir.path().c_str());
  WCHAR buffer[MAX_PATH];
  ASSERT_TRUE(GetAdmnConConfigDir(buffer, sizeof buffer));
  EXPECT_EQ(Utf8(buffer), dir.ConfigDir());
  // With its own configuration folder named, the root needs no config/.
  setenv("ROSTER_CONFIG_DIR", dir.ConfigDir().c_str(), 1);
  // The same folder was refused with 267 above; the separately named configuration folder is what
  // makes it acceptable.
  EXPECT_TRUE(SetAdmnConRootDir(plain.c_str()));
}

}  // namespace
}  // namespace roster_test
