/*
 * Checks how GetUpdateInfo and GetUpdateDateRecord report on serverupdate.ini. The first answers 1
 * once the file can be found, whatever it holds; the second succeeds only when a single
 * well-formed date can be read, and places it at byte 10 of the record. The tests run against a
 * temporary console root, write the file as raw bytes, and hand over buffers prefilled with a
 * known byte so that stray writes show. The later tests reduce GetUpdateInfo to a yes or no and
 * change the path between calls, from the same process, a forked child or another thread, to show
 * that a remembered answer never outlives a change.
 */
#include "outside/updinfo.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/port.h"
#include "tests/console/console_testing.h"
#include "tests/util/testutil.h"

namespace roster_test {
namespace {

constexpr uint8_t kFill = 0xAB;

// Member order matters here: config_ is built before root_ and destroyed after it, so
// ROSTER_CONFIG_DIR stays overridden for as long as the temporary root exists.
class UpdInfoTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT leaves the test body early, so an armed fault can't leak into the
  // next test. ReadFailureFailsTheDate relies on it for the short transfer it leaves armed.
  void TearDown() override { port::ClearFaults(); }

  // Copies by the string's length, so embedded NUL bytes, CRLF and a missing final newline reach
  // the file unchanged.
  void WriteUpdateFile(const std::string& text) {
    WriteFileBytes(UpdateFile(), std::vector<uint8_t>(text.begin(), text.end()));
  }
  std::string UpdateFile() const { return root_.ConfigDir() + "serverupdate.ini"; }

  ScopedEnv config_{"ROSTER_CONFIG_DIR", std::nullopt};
  TempConsoleRoot root_;
};

// A record filled with kFill, the way a caller's stale buffer might be.
UPDATEDATEREC FilledRecord() {
  UPDATEDATEREC rec;
  std::memset(&rec, kFill, sizeof rec);
  return rec;
}

// Reads at a literal offset instead of through a field, so a shift in the record's layout fails
// the tests. The 16 bytes of a SYSTEMTIME cover bytes 10 to 25.
SYSTEMTIME DateAtByte10(const UPDATEDATEREC& rec) {
  SYSTEMTIME st;
  std::memcpy(&st, reinterpret_cast<const uint8_t*>(&rec) + 10, sizeof st);
  return st;
}

// True when none of the n bytes differs from kFill; a write that happened to store 0xAB would go
// unnoticed.
bool AllFill(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return std::all_of(b, b + n, [](uint8_t x) { return x == kFill; });
}

TEST_F(UpdInfoTest, MissingFileMeansNoUpdateInformation) {
  // The 8 extra bytes are a guard zone that reveals a write past the end of the block.
  std::vector<uint8_t> block(kUpdateInfoBlockBytes + 8, kFill);
  DWORD value = 0;
  EXPECT_NE(GetUpdateInfo(block.data(), &value), 1);
  EXPECT_EQ(value, port::kErrorFileNotFound);
  // The block is zeroed, and nothing behind it is touched.
  EXPECT_TRUE(std::all_of(block.begin(), block.begin() + kUpdateInfoBlockBytes,
                          [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(AllFill(block.data() + kUpdateInfoBlockBytes, 8));

  // Unlike the block above, the record must keep its old bytes on failure; it is not zeroed.
  UPDATEDATEREC rec = FilledRecord();
  EXPECT_EQ(GetUpdateDateRecord(&rec, &value), 0);
  EXPECT_EQ(value, port::kErrorFileNotFound);
  EXPECT_TRUE(AllFill(&rec, sizeof rec));
}

TEST_F(UpdInfoTest, NoConsoleRootMeansNoUpdateInformation) {
  ScopedEnv root("ROSTER_CONSOLE_ROOT", std::nullopt);
  BYTE block[kUpdateInfoBlockBytes];
  DWORD value = 0;
  EXPECT_NE(GetUpdateInfo(block, &value), 1);
  EXPECT_EQ(value, port::kErrorEnvvarNotFound);
  UPDATEDATEREC rec = FilledRecord();
  // With a null error pointer the call still has to fail cleanly, and the reason is then read from
  // the last error.
  EXPECT_EQ(GetUpdateDateRecord(&rec, nullptr), 0);
  EXPECT_EQ(port::GetLastError(), port::kErrorEnvvarNotFound);
}

TEST_F(UpdInfoTest, GoodFilePutsTheDateAtByte10) {
  // Every spelling gives Thursday 29 February 2024, 13:45:07.
  const char* files[] = {
      "UpdateDate=2024-02-29 13:45:07\n",
      "UpdateDate=2024-02-29 13:45:07",  // no final newline
      "\xEF\xBB\xBF; written by the update service\r\n[Server]\r\n\r\n  updatedate = "
      "2024-02-29 13:45:07  \r\nVersion=12.1\r\n",
      "# comment\nOther=x\nUPDATEDATE=2024-02-29 13:45:07\n",
  };
  for (const char* text : files) {
    SCOPED_TRACE(text);
    WriteUpdateFile(text);
    BYTE block[kUpdateInfoBlockBytes];
    // Starts at a nonzero value, so the check for 0 below proves that success writes it.
    DWORD value = 77;
    ASSERT_EQ(GetUpdateInfo(block, &value), 1);
    EXPECT_EQ(value, 0u);
    UPDATEDATEREC rec = FilledRecord();
    ASSERT_NE(GetUpdateDateRecord(&rec, &value), 0);
    EXPECT_EQ(value, 0u);
    SYSTEMTIME st = DateAtByte10(rec);
    EXPECT_EQ(st.wYear, 2024);
    EXPECT_EQ(st.wMonth, 2);
    EXPECT_EQ(st.wDay, 29);
    // The weekday doesn't appear in the file and has to be worked out from the date; SYSTEMTIME
    // counts from Sunday as 0, so Thursday is 4.
    EXPECT_EQ(st.wDayOfWeek, 4);
    EXPECT_EQ(st.wHour, 13);
    EXPECT_EQ(st.wMinute, 45);
    EXPECT_EQ(st.wSecond, 7);
    EXPECT_EQ(st.wMilliseconds, 0);
    // Only the date is written.
    EXPECT_TRUE(AllFill(rec.abHead, sizeof rec.abHead));
    EXPECT_TRUE(AllFill(rec.abTail, sizeof rec.abTail));
  }
}

TEST_F(UpdInfoTest, MalformedFileFailsTheDateButCountsAsPresent) {
  const std::string kGood = "UpdateDate=2024-01-01 00:00:00\n";
  // Each entry breaks one rule. "huge" is a comment line of 5000 semicolons followed by a good
  // date, 5032 bytes in all, so its size is what fails it. "NUL byte" needs the explicit length 33
  // because a plain C string would end at the NUL. "binary" is split into two literals because the
  // E of ELF would otherwise be taken as another hex digit of \x7F.
  const std::vector<std::pair<const char*, std::string>> files = {
      {"empty", ""},
      {"garbage", "hello world\n"},
      {"binary", std::string("\x7F"
                             "ELF\x02\x01",
                             6)},
      {"no date key", "Version=12.1\n"},
      {"empty value", "UpdateDate=\n"},
      {"two dates", kGood + kGood},
      {"garbage beside the date", kGood + "junk\n"},
      {"month 13", "UpdateDate=2024-13-01 00:00:00\n"},
      {"month 0", "UpdateDate=2024-00-10 00:00:00\n"},
      {"day 0", "UpdateDate=2024-01-00 00:00:00\n"},
      {"29 February, no leap year", "UpdateDate=2023-02-29 00:00:00\n"},
      {"31 April", "UpdateDate=2024-04-31 00:00:00\n"},
      {"hour 24", "UpdateDate=2024-01-01 24:00:00\n"},
      {"minute 60", "UpdateDate=2024-01-01 00:60:00\n"},
      {"second 60", "UpdateDate=2024-01-01 00:00:60\n"},
      {"year 1600", "UpdateDate=1600-12-31 23:59:59\n"},
      {"short field", "UpdateDate=2024-1-01 00:00:00\n"},
      {"sign", "UpdateDate=+024-01-01 00:00:00\n"},
      {"date only", "UpdateDate=2024-01-01\n"},
      {"trailing text", "UpdateDate=2024-01-01 00:00:00x\n"},
      {"wrong separator", "UpdateDate=2024/01/01 00:00:00\n"},
      {"NUL byte", std::string("UpdateDate=2024-01-01 00:00:00\n\0\n", 33)},
      {"huge", std::string(5000, ';') + "\n" + kGood},
  };
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    WriteUpdateFile(text);
    BYTE block[kUpdateInfoBlockBytes];
    // Presence doesn't depend on content: even the empty file answers 1.
    EXPECT_EQ(GetUpdateInfo(block, nullptr), 1);
    UPDATEDATEREC rec = FilledRecord();
    DWORD value = 0;
    EXPECT_EQ(GetUpdateDateRecord(&rec, &value), 0);
    EXPECT_EQ(value, 13u);
    EXPECT_EQ(port::GetLastError(), 13u);
    EXPECT_TRUE(AllFill(&rec, sizeof rec));
  }
}

TEST_F(UpdInfoTest, ReadFailureFailsTheDate) {
  // The file is good, so a failure below can come only from the injected fault.
  WriteUpdateFile("UpdateDate=2024-01-01 00:00:00\n");
  const struct {
    port::Op op;
    DWORD error;
  } faults[] = {{port::Op::kOpen, port::kErrorAccessDenied},
                {port::Op::kRead, port::kErrorReadFault}};
  for (const auto& f : faults) {
    SCOPED_TRACE(f.error);
    port::InjectFault(f.op, f.error);
    UPDATEDATEREC rec = FilledRecord();
    DWORD value = 0;
    EXPECT_EQ(GetUpdateDateRecord(&rec, &value), 0);
    EXPECT_EQ(value, f.error);
    EXPECT_TRUE(AllFill(&rec, sizeof rec));
    // Disarms this fault before the next one is set, so that an open failure can't stand in for
    // the read failure.
    port::ClearFaults();
  }
  // A short read is no failure: the file is read to its end.
  port::InjectShortTransfer(port::Op::kRead, 3);
  UPDATEDATEREC rec = FilledRecord();
  EXPECT_NE(GetUpdateDateRecord(&rec, nullptr), 0);
  EXPECT_EQ(DateAtByte10(rec).wYear, 2024);
}

TEST_F(UpdInfoTest, NullBuffersFailWith87) {
  // A good file is in place, leaving the null buffer as the sole reason to fail.
  WriteUpdateFile("UpdateDate=2024-01-01 00:00:00\n");
  DWORD value = 0;
  EXPECT_EQ(GetUpdateInfo(nullptr, &value), 0);
  EXPECT_EQ(value, port::kErrorInvalidParameter);
  EXPECT_EQ(GetUpdateDateRecord(nullptr, &value), 0);
  EXPECT_EQ(value, port::kErrorInvalidParameter);
}

TEST_F(UpdInfoTest, FileIsReadFromTheConfiguredConfigFolder) {
  // The default folder gets no file in this test, so success and the year 2030 both show that the
  // variable was followed.
  const std::string other = root_.path() + "elsewhere/";
  std::filesystem::create_directories(other);
  const std::string text = "UpdateDate=2030-06-15 08:00:00\n";
  WriteFileBytes(other + "serverupdate.ini", std::vector<uint8_t>(text.begin(), text.end()));
  ScopedEnv config("ROSTER_CONFIG_DIR", other);
  BYTE block[kUpdateInfoBlockBytes];
  ASSERT_EQ(GetUpdateInfo(block, nullptr), 1);
  UPDATEDATEREC rec = FilledRecord();
  ASSERT_NE(GetUpdateDateRecord(&rec, nullptr), 0);
  EXPECT_EQ(DateAtByte10(rec).wYear, 2030);
}

bool Present() {
  BYTE block[kUpdateInfoBlockBytes];
  DWORD value = 0;
  return GetUpdateInfo(block, &value) == 1;
}

// Presence is asked once per client and its answer is kept between calls:
// every way the file can come or go counts at the very next call.
TEST_F(UpdInfoTest, PresenceFollowsEveryChangeOnThePath) {
  // Drops the trailing slash; with it, root + ".moved" would name an entry inside the root instead
  // of a sibling.
  const std::string root = root_.path().substr(0, root_.path().size() - 1);
  const std::string config = root_.ConfigDir();
  const std::string file = UpdateFile();
  EXPECT_FALSE(Present());
  WriteUpdateFile("UpdateDate=2024-01-01 00:00:00\n");
  EXPECT_TRUE(Present());
  // Asked again with nothing changed, so the kept answer has to hold as well.
  EXPECT_TRUE(Present());
  ASSERT_EQ(unlink(file.c_str()), 0);
  EXPECT_FALSE(Present());
  // Renamed into place and away.
  WriteFileBytes(config + "new.ini", {'x'});
  EXPECT_FALSE(Present());  // another entry of the folder changes nothing
  ASSERT_EQ(rename((config + "new.ini").c_str(), file.c_str()), 0);
  EXPECT_TRUE(Present());
  ASSERT_EQ(rename(file.c_str(), (config + "old.ini").c_str()), 0);
  EXPECT_FALSE(Present());
  ASSERT_EQ(rename((config + "old.ini").c_str(), file.c_str()), 0);
  EXPECT_TRUE(Present());
  // The configuration folder moved away, then one without the file.
  ASSERT_EQ(rename(config.substr(0, config.size() - 1).c_str(), (root + "/config.old").c_str()), 0);
  EXPECT_FALSE(Present());
  ASSERT_EQ(mkdir(config.c_str(), 0755), 0);
  EXPECT_FALSE(Present());
  // A folder further up replaced by one that has the file.
  const std::string moved = root + ".moved";
  // The file sits in config.old at this point and moves along with the root.
  ASSERT_EQ(rename(root.c_str(), moved.c_str()), 0);
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(rename((moved + "/config.old").c_str(), config.substr(0, config.size() - 1).c_str()),
            0);
  EXPECT_TRUE(Present());
  // The target already exists as the empty folder made above; rename may replace a directory only
  // while it is empty.
  ASSERT_EQ(rename(config.substr(0, config.size() - 1).c_str(), (moved + "/config").c_str()), 0);
  EXPECT_FALSE(Present());
  // A configuration folder that is a link: its target may change under it.
  ASSERT_EQ(symlink((moved + "/config").c_str(), config.substr(0, config.size() - 1).c_str()), 0);
  EXPECT_TRUE(Present());
  // Removes the file through the link's target, so nothing changes in the folder that holds the
  // link.
  ASSERT_EQ(unlink((moved + "/config/serverupdate.ini").c_str()), 0);
  EXPECT_FALSE(Present());
  // Without its trailing slash the path names the link itself, so unlink removes that and not the
  // folder behind it.
  ASSERT_EQ(unlink(config.substr(0, config.size() - 1).c_str()), 0);
  std::filesystem::remove_all(moved);
  ASSERT_EQ(mkdir(config.c_str(), 0755), 0);  // for the root's own clean-up
}

// A child asks through its own watch: the events of the one it inherited
// stay with the parent.
TEST_F(UpdInfoTest, AChildLeavesItsParentsWatchAlone) {
  WriteUpdateFile("UpdateDate=2024-01-01 00:00:00\n");
  ASSERT_TRUE(Present());
  const pid_t pid = fork();
  if (pid == 0) {
    const bool before = Present();
    const bool removed = unlink(UpdateFile().c_str()) == 0;
    // The && order makes the last Present() run after the removal. _exit skips destructors, so the
    // child doesn't tear down the temporary root the parent still uses.
    _exit(before && removed && !Present() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Had the child used up the parent's change events, the parent would still answer from its
  // remembered "present".
  EXPECT_FALSE(Present());
}

// A change made by another process, or seen from another thread than the
// one that asked first, counts at the next call after it is known to have
// happened.
TEST_F(UpdInfoTest, PresenceFollowsOtherProcessesAndThreads) {
  WriteUpdateFile("UpdateDate=2024-01-01 00:00:00\n");
  ASSERT_TRUE(Present());
  for (int round = 0; round < 20; ++round) {
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    // Even rounds remove the file and odd ones create it, so round 0 starts from the file written
    // above and round 19 leaves it in place.
    const bool present = round % 2 == 1;
    const pid_t pid = fork();
    if (pid == 0) {
      close(done[0]);
      bool ok = true;
      if (present) {
        // Creates an empty file, which is enough to count as present.
        const int fd = open(UpdateFile().c_str(), O_WRONLY | O_CREAT, 0644);
        ok = fd >= 0 && close(fd) == 0;
      } else {
        ok = unlink(UpdateFile().c_str()) == 0;
      }
      const char byte = ok ? 1 : 0;
      // The byte goes out after the change is made, so the parent asks as soon as it knows of it,
      // without waiting for the child to exit.
      _exit(write(done[1], &byte, 1) == 1 ? 0 : 1);
    }
    // With the parent's write end closed, read returns 0 instead of blocking forever if the child
    // dies without writing.
    close(done[1]);
    char byte = 0;
    ASSERT_EQ(read(done[0], &byte, 1), 1);
    close(done[0]);
    ASSERT_EQ(byte, 1);
    EXPECT_EQ(Present(), present) << "round " << round;
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
  }
  // Another thread: the file goes and comes back, and both threads see it.
  ASSERT_TRUE(Present());  // the last round made it
  ASSERT_EQ(unlink(UpdateFile().c_str()), 0);
  bool seen = true;
  // join() comes before seen is read, so the two threads don't race on it. The new thread asks
  // first, and the main thread must still notice the removal afterwards.
  std::thread([&] { seen = Present(); }).join();
  EXPECT_FALSE(seen);
  EXPECT_FALSE(Present());
  WriteUpdateFile("UpdateDate=2024-01-01 00:00:00\n");
  std::thread([&] { seen = Present(); }).join();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(Present());
}

}  // namespace
}  // namespace roster_test
