// A process killed in the middle of appends and deletes: the table it
// leaves is accepted by the readers and holds every record it held before,
// apart from the one being written; the next delete repairs what a killed
// append left behind.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "roster/roster.h"
#include "tests/util/testutil.h"

namespace roster {
namespace {

using namespace roster_test;

constexpr size_t kRec = sizeof(CLIENTTABLEREC);
using Bytes = std::vector<uint8_t>;

constexpr int kRounds = 20;
constexpr DWORD kBaseRecords = 10;
constexpr DWORD kFirstChildIp = 5000;
constexpr uint32_t kMaxOps = 2000;

CLIENTTABLEREC Make(DWORD ip) { return MakeRecord("guid", "pc" + std::to_string(ip), ip, ip); }

// Operation j of the child: every fourth one deletes the record that was
// appended three operations before, the others append a new record.
bool IsDelete(uint32_t j) { return j % 4 == 3; }
DWORD IpOf(uint32_t j) { return IsDelete(j) ? kFirstChildIp + j - 3 : kFirstChildIp + j; }

// The records after the first `n` operations.
std::set<DWORD> StateAfter(uint32_t n) {
  std::set<DWORD> s;
  for (DWORD ip = 1; ip <= kBaseRecords; ++ip) s.insert(ip);
  for (uint32_t j = 0; j < n; ++j) {
    if (IsDelete(j)) {
      s.erase(IpOf(j));
    } else {
      s.insert(IpOf(j));
    }
  }
  return s;
}

[[noreturn]] void RunChild(int reportFd) {
  for (uint32_t j = 0; j < kMaxOps; ++j) {
    const CLIENTTABLEREC rec = Make(IpOf(j));
    const BOOLEAN ok =
        IsDelete(j) ? DeleteClientTableRecByIP(IpOf(j)) : AddClientTableRecByIP(IpOf(j), &rec);
    const uint32_t report = ok ? j : 0xFFFFFFFFu;
    if (write(reportFd, &report, sizeof(report)) != sizeof(report) || !ok) _exit(1);
  }
  _exit(0);
}

TEST(TableCrashTest, KilledWritersLeaveAReadableTable) {
  TempConsoleRoot root;
  const std::string tablePath = root.File("roster.dat");
  const std::string tempPath = root.File("catemp.dat");
  const unsigned seed =
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::remove(tablePath.c_str());
    std::remove(tempPath.c_str());
    for (DWORD ip = 1; ip <= kBaseRecords; ++ip) {
      const CLIENTTABLEREC rec = Make(ip);
      ASSERT_EQ(AddClientTableRecByIP(ip, &rec), 1);
    }

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      RunChild(fds[1]);
    }
    close(fds[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(1000 + rng() % 30000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    uint32_t done = 0, report = 0;
    while (read(fds[0], &report, sizeof(report)) == sizeof(report)) {
      ASSERT_NE(report, 0xFFFFFFFFu) << "operation failed in the child";
      done = report + 1;
    }
    close(fds[0]);

    // The readers accept the table: every counted record reads whole.
    const Bytes file = ReadFileBytes(tablePath);
    ASSERT_GE(file.size(), 8u);
    const uint32_t count = file[4] | file[5] << 8 | file[6] << 16 | uint32_t{file[7]} << 24;
    std::set<DWORD> held;
    for (DWORD i = 0; i < count; ++i) {
      CLIENTTABLEREC rec;
      ASSERT_EQ(GetClientTableRec(i, &rec), 1) << "position " << i;
      const CLIENTTABLEREC expected = Make(rec.caInfo.dwIPAddress);
      ASSERT_EQ(std::memcmp(&rec, &expected, sizeof(rec)), 0) << "position " << i;
      held.insert(rec.caInfo.dwIPAddress);
    }
    // What the completed operations left, or that and the one in flight.
    EXPECT_TRUE(held == StateAfter(done) || held == StateAfter(done + 1))
        << "after " << done << " operations the table holds " << held.size() << " records";

    // A delete rewrites only the counted records: afterwards appends work
    // again even if the killed append left part of a record behind.
    ASSERT_EQ(DeleteClientTableRecByIP(0xFFFFFFFFu), 1);
    EXPECT_FALSE(FileExists(tempPath));
    const CLIENTTABLEREC extra = Make(99999);
    EXPECT_EQ(AddClientTableRecByIP(99999, &extra), 1);
    EXPECT_EQ(ReadFileBytes(tablePath).size(), 8 + kRec * (count + 1));
  }
}

}  // namespace
}  // namespace roster
