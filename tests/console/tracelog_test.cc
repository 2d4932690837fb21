/*
 * Checks what WriteTraceA and WriteTraceW put in the trace file, and when they must write nothing.
 * Each test makes a TempTraceFile, sets the level, size cap or console root it needs, writes, and
 * reads the file back. Time and thread id differ from run to run, so Parse takes them off and
 * Rests returns what is left for comparison with exact strings; the tests of size and truncation
 * look at the raw bytes instead. Settings change through the environment between writes of one
 * process, so the writer has to follow them as they change.
 */
#include "outside/tracelog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/port.h"
#include "tests/console/console_testing.h"
#include "tests/util/testutil.h"

namespace roster_test {
namespace {

// "time tid rest": the rest is "level module function file:line message".
struct ParsedLine {
  // While this is false, tid stays 0 and rest stays empty.
  bool ok = false;
  long tid = 0;
  std::string rest;
};

ParsedLine Parse(const std::string& line) {
  // Static, so that the expression is compiled once and not for each line. The dot does not match
  // a carriage return, so a line holding a raw one is not ok.
  static const std::regex kLine(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (\d+) (.*)$)");
  std::smatch m;
  ParsedLine p;
  if (!std::regex_match(line, m, kLine)) return p;
  p.ok = true;
  p.tid = std::stol(m[1]);
  p.rest = m[2];
  return p;
}

// The rest of every line of the file.
std::vector<std::string> Rests(const TempTraceFile& file) {
  std::vector<std::string> out;
  for (const std::string& line : file.Lines()) {
    ParsedLine p = Parse(line);
    EXPECT_TRUE(p.ok) << line;
    // A malformed line still adds an entry, an empty one, so the result has as many entries as the
    // file has lines.
    out.push_back(p.rest);
  }
  return out;
}

TEST(TraceLogTest, LineCarriesTimeThreadLevelPlaceAndMessageAndIsAppended) {
  TempTraceFile file;
  // Content from before the first write, which the writer must append to and not truncate.
  WriteFileBytes(file.path(), {'o', 'l', 'd', '\n'});
  WriteTraceA(2, "roster.dll", "GetClientTablePath", "roster", 118, "Entry");
  WriteTraceW(1, "roster.dll", "DeleteClientTableRecByName", "roster", 2044,
              U("Name Not Matched").c_str());

  std::vector<std::string> lines = file.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "old");
  ParsedLine a = Parse(lines[1]);
  ParsedLine w = Parse(lines[2]);
  ASSERT_TRUE(a.ok) << lines[1];
  ASSERT_TRUE(w.ok) << lines[2];
  EXPECT_EQ(a.tid, static_cast<long>(gettid()));
  EXPECT_EQ(a.rest, "2 roster.dll GetClientTablePath roster:118 Entry");
  EXPECT_EQ(w.rest, "1 roster.dll DeleteClientTableRecByName roster:2044 Name Not Matched");
}

TEST(TraceLogTest, LevelFilter) {
  struct Case {
    std::optional<std::string> level;
    std::vector<std::string> written;
  };
  // A line is written when its level is not above the setting: "1" lets only level 1 through, "8"
  // lets 1, 2 and 8 through, and "0" and "-3" let none.
  const Case cases[] = {
      {std::nullopt, {"1", "2"}},  // default 2
      {"2", {"1", "2"}},          {"1", {"1"}}, {"8", {"1", "2", "8"}}, {"0", {}}, {"-3", {}},
      {"lots", {"1", "2"}},  // not a number: the default
      {"", {"1", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level.value_or("(unset)"));
    TempTraceFile file;
    // Must come after the TempTraceFile, which unsets the level itself. Destroyed first, it also
    // puts the saved values back in reverse order.
    ScopedEnv level("ROSTER_TRACE_LEVEL", c.level);
    for (int l : {1, 2, 8}) WriteTraceA(l, "m", "f", "s", 1, "%d", l);
    std::vector<std::string> texts;
    // The message is the level alone, so the last word of the rest tells which call was written.
    for (const std::string& rest : Rests(file)) texts.push_back(rest.substr(rest.rfind(' ') + 1));
    EXPECT_EQ(texts, c.written);
  }
}

// Without ROSTER_TRACE_FILE a console root keeps its errors in its own
// roster-trace.log; an empty ROSTER_TRACE_FILE, or no root, writes nothing.
TEST(TraceLogTest, TheConsoleRootKeepsItsErrorsWithoutAFileSet) {
  // Provides the folder, and the ROSTER_TRACE_FILE value that each block below restores when it
  // ends; the last write depends on that.
  TempTraceFile file;
  const std::string own = file.dir() + "/roster-trace.log";
  auto ownLines = [&] {
    std::vector<std::string> rests;
    std::ifstream in(own, std::ios::binary);
    for (std::string line; std::getline(in, line);) rests.push_back(Parse(line).rest);
    return rests;
  };
  {
    ScopedEnv unset("ROSTER_TRACE_FILE", std::nullopt);
    ScopedEnv noRoot("ROSTER_CONSOLE_ROOT", std::nullopt);
    WriteTraceA(1, "m", "f", "s", 1, "no root");
  }
  EXPECT_FALSE(FileExists(own));
  {
    ScopedEnv unset("ROSTER_TRACE_FILE", std::nullopt);
    ScopedEnv root("ROSTER_CONSOLE_ROOT", file.dir());  // without its trailing '/'
    WriteTraceA(1, "m", "f", "s", 1, "error");
    // Dropped, because with only a root set the default level is 1. The explicit level 2 below
    // lets the next write through.
    WriteTraceA(2, "m", "f", "s", 2, "information");
    ScopedEnv level("ROSTER_TRACE_LEVEL", "2");
    WriteTraceA(2, "m", "f", "s", 3, "asked for");
  }
  EXPECT_EQ(ownLines(), (std::vector<std::string>{"1 m f s:1 error", "2 m f s:3 asked for"}));
  {
    ScopedEnv off("ROSTER_TRACE_FILE", "");
    // If an empty ROSTER_TRACE_FILE counted as unset, this write would go to the root's own file
    // and make three lines there instead of two.
    ScopedEnv root("ROSTER_CONSOLE_ROOT", file.dir() + "/");
    WriteTraceA(1, "m", "f", "s", 1, "empty");
  }
  EXPECT_EQ(ownLines().size(), 2u);
  WriteTraceA(2, "m", "f", "s", 1, "configured");  // a file set: information by default
  EXPECT_EQ(Rests(file), std::vector<std::string>{"2 m f s:1 configured"});
}

// The trace file is not followed through a link (to a file outside the
// root, say), nor written when it is not a regular file of this user or
// root.
TEST(TraceLogTest, LinkedOrForeignTraceFilesAreLeftAlone) {
  TempTraceFile file;
  const std::string outside = file.dir() + "/outside.txt";
  WriteFileBytes(outside, {'k', 'e', 'e', 'p', '\n'});
  struct Case {
    const char* name;
    // Returns 0 on success, as symlink, mkfifo and chown do.
    int (*make)(const std::string& target, const std::string& path);
  };
  const Case cases[] = {
      {"link",
       [](const std::string& t, const std::string& p) { return symlink(t.c_str(), p.c_str()); }},
      {"dangling link",
       [](const std::string& t, const std::string& p) {
         return symlink((t + ".new").c_str(), p.c_str());
       }},
      {"pipe", [](const std::string&, const std::string& p) { return mkfifo(p.c_str(), 0600); }},
      {"foreign",
       [](const std::string&, const std::string& p) {
         WriteFileBytes(p, {});
         // The case runs only as root, so an owner other than 0 is neither this user nor root.
         return chown(p.c_str(), 65534, 65534);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "foreign" && geteuid() != 0) continue;  // needs chown
    // Takes away what the previous case made. For a link, remove() deletes the link itself and not
    // its target, so outside.txt stays.
    std::filesystem::remove(file.path());
    ASSERT_EQ(c.make(outside, file.path()), 0);
    // Nobody reads the pipe, so a plain blocking open for writing would hang here.
    WriteTraceA(1, "m", "f", "s", 1, "not here");
    // Opening a dangling link with permission to create would make its target.
    EXPECT_FALSE(FileExists(outside + ".new"));
    if (std::string(c.name) == "foreign") {
      // Only this case leaves a regular file to read; the links are judged by outside.txt at the
      // end.
      EXPECT_TRUE(ReadFileBytes(file.path()).empty());
    }
  }
  EXPECT_EQ(ReadFileBytes(outside), (std::vector<uint8_t>{'k', 'e', 'e', 'p', '\n'}));
}

// Past ROSTER_TRACE_MAX_BYTES the file moves to "<file>.1", replacing the
// older one; the newest lines are in the file, the ones before in ".1".
TEST(TraceLogTest, RotatesBySizeKeepingOneGeneration) {
  TempTraceFile file;
  ScopedEnv cap("ROSTER_TRACE_MAX_BYTES", "4096");
  const std::string text(60, 'x');
  // A line takes about 100 bytes, so 400 of them come to some 40 KB and pass the cap several
  // times: ".1" is replaced, not just created once.
  for (int i = 0; i < 400; ++i) WriteTraceA(1, "m", "f", "s", i, "%s", text.c_str());
  const std::vector<uint8_t> older = ReadFileBytes(file.path() + ".1");
  // The file moves once a line has brought it to the cap, so ".1" holds at least 4096 bytes and
  // goes over by less than one line.
  EXPECT_GE(older.size(), 4096u);
  EXPECT_LT(older.size(), 4096u + 200);
  EXPECT_LT(ReadFileBytes(file.path()).size(), 4096u);
  EXPECT_FALSE(FileExists(file.path() + ".2"));
  const std::vector<std::string> rests = Rests(file);
  ASSERT_FALSE(rests.empty());
  EXPECT_EQ(rests.back(), "1 m f s:399 " + text);
  {
    ScopedEnv never("ROSTER_TRACE_MAX_BYTES", "0");
    for (int i = 0; i < 400; ++i) WriteTraceA(1, "m", "f", "s", i, "%s", text.c_str());
  }
  // A cap of 0 turns rotation off: the messages alone make 400 * 60 = 24000 bytes, far more than
  // the earlier cap would leave in the file.
  EXPECT_GT(ReadFileBytes(file.path()).size(), 400u * 60);
}

TEST(TraceLogTest, FormatsWithWindowsConventions) {
  TempTraceFile file;
  const DWORD code = 0xFFFFFFFFu;
  // The emoji lies outside the basic plane: two UTF-16 units have to become one UTF-8 sequence of
  // four bytes.
  const std::u16string name = U("Bücher-😀");
  // %lu is 32 bits: the argument behind it must still be read correctly.
  WriteTraceA(1, "m", "f", "s", 1, "DBGetClientsFor failed. Error = %lu, then %d", code, 42);
  WriteTraceA(1, "m", "f", "s", 1, "(%u)", 5u);
  // Left out at the default level 2; the same call under level 8 below gives the one line
  // expected.
  WriteTraceA(8, "m", "f", "s", 1, "name %S ip %x", name.c_str(), 0xC0A80001u);
  {
    ScopedEnv detail("ROSTER_TRACE_LEVEL", "8");
    // %S takes a UTF-16 string here, whereas the C library's own printf on Linux would expect
    // four-byte wchar_t.
    WriteTraceA(8, "m", "f", "s", 1, "name %S ip %x", name.c_str(), 0xC0A80001u);
  }
  EXPECT_EQ(Rests(file), (std::vector<std::string>{
                             "1 m f s:1 DBGetClientsFor failed. Error = 4294967295, then 42",
                             "1 m f s:1 (5)",
                             "8 m f s:1 name Bücher-😀 ip c0a80001",
                         }));
}

TEST(TraceLogTest, WideMessageIsWrittenUnchanged) {
  TempTraceFile file;
  // No arguments follow, so a writer that expanded the %s or %lu would read ones that were never
  // passed.
  WriteTraceW(2, "m", "f", "s", 1, U("100% %s %lu Ünïcode 😀 C:\\ca\\roster.dat").c_str());
  EXPECT_EQ(Rests(file),
            std::vector<std::string>{"2 m f s:1 100% %s %lu Ünïcode 😀 C:\\ca\\roster.dat"});
}

TEST(TraceLogTest, NullArgumentsPrintNull) {
  TempTraceFile file;
  WriteTraceA(1, nullptr, nullptr, nullptr, 0, nullptr);
  WriteTraceW(1, nullptr, nullptr, nullptr, 0, nullptr);
  // The casts give the variadic arguments the pointer types that %s and %S read.
  WriteTraceA(1, "m", "f", "s", 1, "%s|%S", static_cast<const char*>(nullptr),
              static_cast<const WCHAR*>(nullptr));
  EXPECT_EQ(Rests(file), (std::vector<std::string>{"1 (null) (null) (null):0 (null)",
                                                   "1 (null) (null) (null):0 (null)",
                                                   "1 m f s:1 (null)|(null)"}));
}

TEST(TraceLogTest, ControlCharactersAreEscapedToKeepOneLine) {
  TempTraceFile file;
  // The literal is split because a hex escape takes in all hex digits behind it: "\x01e" would be
  // the single character 0x1e.
  WriteTraceA(1, "m", "f", "s", 1, "%s",
              "a\nb\r\nc\td\x01"
              "e");
  // The module name is escaped like the message, since a newline in either would break the line.
  WriteTraceW(1, "mo\ndule", "f", "s", 1, U("x\ny").c_str());
  EXPECT_EQ(Rests(file), (std::vector<std::string>{"1 m f s:1 a\\nb\\r\\nc\\td\\x01e",
                                                   "1 mo\\ndule f s:1 x\\ny"}));
}

// Takes the length of each sequence from its first byte and wants 10xxxxxx in the others. For "€"
// (E2 82 AC), 0xE2 >> 4 is 14, so two more bytes must follow. It tests the shape only, which is
// enough to find a character cut in half; an empty string passes.
bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

TEST(TraceLogTest, LongLinesAreCutAtEightKiBOnACharacterBoundary) {
  constexpr size_t kMaxLine = 8192;  // with its newline
  const std::string marker = "[truncated]";
  struct Case {
    const char* name;
    std::string text;
    bool wide;
  };
  std::string euros;
  for (int i = 0; i < 5000; ++i) euros += "€";  // three bytes each
  // Unescaped, 6000 bytes would fit. Escaping makes them 12000, so the limit has to be applied to
  // the escaped text.
  std::string newlines(6000, '\n');             // each doubles when escaped
  const Case cases[] = {
      {"narrow", std::string(20000, 'x'), false},
      {"three-byte characters", euros, false},
      {"wide", euros, true},
      {"escapes", newlines, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTraceFile file;
    if (c.wide) {
      WriteTraceW(1, "m", "f", "s", 1, U(c.text).c_str());
    } else {
      WriteTraceA(1, "m", "f", "s", 1, "%s", c.text.c_str());
    }
    std::vector<uint8_t> bytes = ReadFileBytes(file.path());
    std::string all(bytes.begin(), bytes.end());
    ASSERT_EQ(std::count(all.begin(), all.end(), '\n'), 1);
    ASSERT_LE(all.size(), kMaxLine);
    // At most 7 bytes may go unused, room enough for dropping a character or escape that does not
    // fit whole.
    EXPECT_GT(all.size(), kMaxLine - 8);
    std::string line = all.substr(0, all.size() - 1);
    ASSERT_TRUE(line.ends_with(marker));
    std::string body = line.substr(0, line.size() - marker.size());
    EXPECT_TRUE(ValidUtf8(body));
    EXPECT_FALSE(body.ends_with("\\"));  // no escape cut in half
  }
}

TEST(TraceLogTest, ALineThatJustFitsIsNotCut) {
  TempTraceFile file;
  WriteTraceA(1, "m", "f", "s", 1, "x");
  const size_t shortest = ReadFileBytes(file.path()).size();  // message of one byte
  // The writer appends, so the first line must go before the size of the second can be measured
  // alone.
  std::filesystem::remove(file.path());
  const std::string text(8192 - shortest + 1, 'x');
  WriteTraceA(1, "m", "f", "s", 1, "%s", text.c_str());
  std::vector<uint8_t> bytes = ReadFileBytes(file.path());
  EXPECT_EQ(bytes.size(), 8192u);
  // The line ends in its own text and not in the truncation marker.
  EXPECT_EQ(std::string(bytes.end() - 3, bytes.end()), "xx\n");
}

TEST(TraceLogTest, LeavesLastErrorAndErrnoAlone) {
  const struct {
    const char* name;
    bool writable;
  } cases[] = {{"written", true}, {"file cannot be opened", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTraceFile file;
    ScopedEnv path("ROSTER_TRACE_FILE", c.writable ? file.path() : file.dir() + "/no/such/x.log");
    // Set directly before the writes, because making the folder and variables above may itself
    // change errno.
    port::SetLastError(1234);
    errno = ERANGE;
    WriteTraceA(1, "m", "f", "s", 1, "a");
    WriteTraceW(1, "m", "f", "s", 1, U("w").c_str());
    EXPECT_EQ(port::GetLastError(), 1234u);
    EXPECT_EQ(errno, ERANGE);
    // Read after the two checks, since opening the file could change errno.
    EXPECT_EQ(file.Lines().size(), c.writable ? 2u : 0u);
  }
}

TEST(TraceLogTest, PlatformFaultsDoNotReachTheTrace) {
  TempTraceFile file;
  // Both faults sit in the port layer. The line arrives all the same only if the trace does its
  // opening and writing without that layer's faults.
  port::InjectFault(port::Op::kOpen, port::kErrorAccessDenied, 0, true);
  port::InjectFault(port::Op::kWrite, port::kErrorDiskFull, 0, true);
  WriteTraceA(1, "m", "f", "s", 1, "still written");
  port::ClearFaults();
  EXPECT_EQ(Rests(file), std::vector<std::string>{"1 m f s:1 still written"});
}

}  // namespace
}  // namespace roster_test
