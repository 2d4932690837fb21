// Virus log file names: only a plain file name inside the virus log folder
// is ever deleted.
#include <cstring>

#include <gtest/gtest.h>

#include "frame/frame.h"
#include "table/virus_log.h"
#include "tests/table/table_fixture.h"

namespace roster {
namespace {

using namespace roster_test;

// `n` counts the terminator when the caller wants one copied and must not exceed the 14 bytes of
// the field. With n = 14 and 14 letters no zero is left in it.
AVINFO WithLogName(const char* bytes, size_t n) {
  AVINFO av;
  std::memset(&av, 0, sizeof(av));
  std::memcpy(av.szVirusLogFile, bytes, n);
  return av;
}

TEST(VirusLogNameTest, OnlyPlainNamesPass) {
  struct Case {
    const char* bytes;
    size_t n;
    bool plain;
    std::string wide;
  };
  // Dots are refused only when they are the whole name, "." or "..", so "...log" passes.
  // Separators of both kinds and the colon are refused wherever they stand. The single stored byte
  // 0xE9 becomes one wide character, which is two bytes in the UTF-8 compared here.
  const Case cases[] = {
      {"v1.log", 7, true, "v1.log"},
      {"abcdefghi.log", 14, true, "abcdefghi.log"},  // 13 characters and the terminator
      {"caf\xE9.txt", 9, true, "caf\xC3\xA9.txt"},   // Windows-1252
      {"...log", 7, true, "...log"},
      {"", 1, false, ""},
      {"..", 3, false, ""},
      {".", 2, false, ""},
      {"..\\boot.ini", 12, false, ""},
      {"../victim", 10, false, ""},
      {"sub/file", 9, false, ""},
      {"C:evil", 7, false, ""},
      {"name:stream", 12, false, ""},
      {"abcdefghijklmn", 14, false, ""},  // no terminator within the 14 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const AVINFO av = WithLogName(c.bytes, c.n);
    WCHAR wide[VIRUS_LOG_FILE_CB];
    // Filled with non-zero bytes so that the terminator has to come from the conversion; a buffer
    // of zeros would hide a missing one.
    std::memset(wide, 0x55, sizeof(wide));
    EXPECT_EQ(PlainLogFileName(av.szVirusLogFile, wide), c.plain);
    if (c.plain) {
      EXPECT_EQ(Utf8(wide), c.wide);
    }
  }
}

class VirusLogDeleteTest : public TableTest {
 protected:
  // Clears the trace first, so each call is checked alone. The call ends with DoneQuiet, and the
  // expected lines have an Entry but no Exit.
  void Delete(const AVINFO& av) {
    Traces::Clear();
    RunExport(Frame("ResetVirusLogAllClients"), [&](Call& call) {
      DeleteVirusLogFile(call, av);
      return call.DoneQuiet();
    });
  }
};

TEST_F(VirusLogDeleteTest, DeletesThePlainNameInsideTheFolderOnly) {
  const std::string log = root_.VirusLogDir() + "v1.log";
  WriteFileBytes(log, {1, 2, 3});
  Delete(WithLogName("v1.log", 7));
  EXPECT_FALSE(FileExists(log));
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:Deleting virus log file"}));

  // A missing file is no error.
  Delete(WithLogName("v1.log", 7));
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:Deleting virus log file"}));

  const std::string victim = root_.File("victim");
  WriteFileBytes(victim, {1});
  for (const char* name : {"../victim", "..\\victim", ".."}) {
    SCOPED_TRACE(name);
    // The added 1 copies the terminator, so these names are refused for their content and not for
    // being unterminated.
    Delete(WithLogName(name, std::strlen(name) + 1));
    EXPECT_TRUE(FileExists(victim));
    EXPECT_TRUE(FileExists(root_.VirusLogDir()));
    EXPECT_EQ(Traces::Lines(),
              (Lines{"2:Entry", "2:Deleting virus log file",
                     "1:Virus log file name is not a plain file name, nothing deleted"}));
  }
  // No log file at all: nothing deleted, nothing wrong.
  Delete(WithLogName("", 1));
  // PlainLogFileName refuses an empty name too, yet here no level 1 line is expected: a record
  // without a log is an ordinary case.
  EXPECT_TRUE(FileExists(root_.VirusLogDir()));
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:Deleting virus log file"}));
}

TEST_F(VirusLogDeleteTest, FolderThatCannotBeHadOrDoesNotFit) {
  // 306 characters: the folder alone is too long, so the call ends before the "Deleting" line.
  const std::string longDir = "/tmp/" + std::string(300, 'd') + "/";
  setenv("ROSTER_VIRUSLOG_DIR", longDir.c_str(), 1);
  Delete(WithLogName("v1.log", 7));
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "1:GetAdmnConVirusLogDir Failed."}));

  // The folder fits, the folder and the name do not.
  const std::string nearlyFull = "/tmp/" + std::string(250, 'd') + "/";
  // This folder has 256 characters and is accepted; the 13 of the name bring the path to 269,
  // which is refused.
  setenv("ROSTER_VIRUSLOG_DIR", nearlyFull.c_str(), 1);
  Delete(WithLogName("abcdefghi.log", 14));
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:Deleting virus log file",
                                    "1:Virus log file path too long, nothing deleted"}));
  // The variable belongs to the whole process and would redirect the log folder of later tests.
  // The checks above are EXPECTs, so this line is reached even when one fails.
  unsetenv("ROSTER_VIRUSLOG_DIR");
}

}  // namespace
}  // namespace roster
