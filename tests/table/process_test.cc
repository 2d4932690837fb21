// Several processes on one console root: two writers adding to a missing
// table, to one table, and adding and deleting while a reader reads. Every
// record whose add returned 1 (and that its writer did not delete) is in
// the table, the count matches the records, and no reader sees a torn one.
// Repeated for a bounded time.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "roster/roster.h"
#include "tests/util/testutil.h"

namespace roster {
namespace {

using namespace roster_test;
using Clock = std::chrono::steady_clock;

constexpr size_t kRec = sizeof(CLIENTTABLEREC);
constexpr auto kBudget = std::chrono::seconds(2);  // per test, at least one round
constexpr int kMaxRounds = 50;
constexpr DWORD kBase = 10;

// Every byte follows from the IP and the generation: a record mixed from
// two writes equals neither.
CLIENTTABLEREC Make(DWORD ip, DWORD generation) {
  CLIENTTABLEREC r = MakeRecord("guid", "pc" + std::to_string(ip), ip, ip * 131u + generation);
  r.avInfo.dwAVFlagsB = generation;
  return r;
}
bool Whole(const CLIENTTABLEREC& r) {
  const CLIENTTABLEREC expected = Make(r.caInfo.dwIPAddress, r.avInfo.dwAVFlagsB);
  return std::memcmp(&r, &expected, sizeof(r)) == 0;
}

// What a writer reports: an operation on an IP and its result.
struct Report {
  DWORD ip;
  uint8_t isDelete;
  uint8_t ok;
};

// Releases every writer at once: they block reading the pipe until it
// closes.
class StartGate {
 public:
  StartGate() { EXPECT_EQ(pipe(fds_), 0); }
  ~StartGate() {
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  int fd() const { return fds_[0]; }
  // In a writer: its copy of the write end would keep the gate shut.
  void CloseOpener() const { close(fds_[1]); }
  void Open() {
    close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2];
};

// A writer process: waits for the start signal, runs `work`, which reports
// each operation through the pipe, and exits.
class Writer {
 public:
  template <class Work>
  Writer(const StartGate& gate, Work work) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      gate.CloseOpener();  // or the gate never opens
      char go;
      if (read(gate.fd(), &go, 1) < 0) _exit(2);
      work([&](DWORD ip, bool isDelete, bool ok) {
        const Report r{ip, static_cast<uint8_t>(isDelete), static_cast<uint8_t>(ok)};
        if (write(fds[1], &r, sizeof(r)) != sizeof(r)) _exit(3);
      });
      _exit(0);
    }
    close(fds[1]);
    fd_ = fds[0];
  }
  // Waits for the process and collects its reports.
  std::vector<Report> Finish() {
    std::vector<Report> reports;
    Report r;
    while (read(fd_, &r, sizeof(r)) == sizeof(r)) reports.push_back(r);
    close(fd_);
    int status = 0;
    waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return reports;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

class TableProcessTest : public ::testing::Test {
 protected:
  // The table as the readers see it: IP -> generation. Every counted
  // record reads whole, and the file holds exactly the counted records.
  std::map<DWORD, DWORD> Held() {
    std::map<DWORD, DWORD> held;
    const std::vector<uint8_t> file = ReadFileBytes(root_.File("roster.dat"));
    EXPECT_GE(file.size(), 8u);
    if (file.size() < 8) return held;
    const uint32_t count = file[4] | file[5] << 8 | file[6] << 16 | uint32_t{file[7]} << 24;
    EXPECT_EQ(file.size(), 8 + kRec * count);
    for (DWORD i = 0; i < count; ++i) {
      CLIENTTABLEREC rec;
      EXPECT_EQ(GetClientTableRec(i, &rec), 1);
      EXPECT_TRUE(Whole(rec)) << "position " << i;
      EXPECT_EQ(held.count(rec.caInfo.dwIPAddress), 0u) << "twice: " << rec.caInfo.dwIPAddress;
      held[rec.caInfo.dwIPAddress] = rec.avInfo.dwAVFlagsB;
    }
    return held;
  }
  void Reset(DWORD baseRecords) {
    std::remove(root_.File("roster.dat").c_str());
    std::remove(root_.File("catemp.dat").c_str());
    for (DWORD ip = 1; ip <= baseRecords; ++ip) {
      const CLIENTTABLEREC rec = Make(ip, 0);
      ASSERT_EQ(AddClientTableRecByIP(ip, &rec), 1);
    }
  }
  // Runs rounds of `round` until the budget is spent.
  template <class Round>
  void Repeat(Round round) {
    const auto until = Clock::now() + kBudget;
    for (int n = 0; n < kMaxRounds && (n == 0 || Clock::now() < until); ++n) {
      SCOPED_TRACE("round " + std::to_string(n));
      round();
      if (HasFailure()) return;
    }
  }

  TempConsoleRoot root_;
};

// Writer k adds `n` new IPs of its own, one add each.
auto Adds(DWORD first, DWORD n) {
  return [=](auto report) {
    for (DWORD ip = first; ip < first + n; ++ip) {
      const CLIENTTABLEREC rec = Make(ip, 1);
      report(ip, false, AddClientTableRecByIP(ip, &rec) == 1);
    }
  };
}

void ExpectAddsHeld(const std::map<DWORD, DWORD>& held, const std::vector<Report>& reports) {
  for (const Report& r : reports) {
    EXPECT_TRUE(r.ok) << "add of " << r.ip << " failed";
    if (r.ok) {
      EXPECT_EQ(held.count(r.ip), 1u) << "lost " << r.ip;
    }
  }
}

TEST_F(TableProcessTest, TwoProcessesAddingToAMissingTable) {
  Repeat([&] {
    Reset(0);
    StartGate gate;
    Writer one(gate, Adds(100000, 100));
    Writer two(gate, Adds(200000, 100));
    gate.Open();
    const auto first = one.Finish(), second = two.Finish();
    const auto held = Held();
    ExpectAddsHeld(held, first);
    ExpectAddsHeld(held, second);
    EXPECT_EQ(held.size(), 200u);
  });
}

TEST_F(TableProcessTest, TwoProcessesAddingToOneTable) {
  Repeat([&] {
    Reset(kBase);
    StartGate gate;
    Writer one(gate, Adds(100000, 100));
    Writer two(gate, Adds(200000, 100));
    gate.Open();
    const auto first = one.Finish(), second = two.Finish();
    const auto held = Held();
    ExpectAddsHeld(held, first);
    ExpectAddsHeld(held, second);
    for (DWORD ip = 1; ip <= kBase; ++ip) EXPECT_EQ(held.count(ip), 1u) << "lost base " << ip;
    EXPECT_EQ(held.size(), kBase + 200u);
  });
}

// Each writer adds its IPs, overwrites each once, and deletes every third
// one again; this process reads the base records meanwhile.
TEST_F(TableProcessTest, AddsAndDeletesTogetherWhileAReaderReads) {
  const auto work = [](DWORD first) {
    return [=](auto report) {
      for (DWORD k = 0; k < 60; ++k) {
        const DWORD ip = first + k;
        const CLIENTTABLEREC rec = Make(ip, 1), again = Make(ip, 2);
        report(ip, false, AddClientTableRecByIP(ip, &rec) == 1);
        report(ip, false, AddClientTableRecByIP(ip, &again) == 1);
        if (k % 3 == 0) report(ip, true, DeleteClientTableRecByIP(ip) == 1);
      }
    };
  };
  Repeat([&] {
    Reset(kBase);
    StartGate gate;
    Writer one(gate, work(100000));
    Writer two(gate, work(200000));
    gate.Open();
    int torn = 0, missed = 0;
    for (int i = 0; i < 300; ++i) {
      CLIENTTABLEREC rec;
      const DWORD ip = 1 + i % kBase;
      if (GetClientTableRecByIP(ip, &rec) != 1) {
        ++missed;
      } else if (!Whole(rec)) {
        ++torn;
      }
    }
    std::set<DWORD> expected;
    for (DWORD ip = 1; ip <= kBase; ++ip) expected.insert(ip);
    for (const auto& reports : {one.Finish(), two.Finish()}) {
      for (const Report& r : reports) {
        EXPECT_TRUE(r.ok) << (r.isDelete ? "delete" : "add") << " of " << r.ip << " failed";
        if (r.isDelete) {
          expected.erase(r.ip);
        } else {
          expected.insert(r.ip);
        }
      }
    }
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(torn, 0);
    const auto held = Held();
    std::set<DWORD> heldIps;
    for (const auto& [ip, generation] : held) {
      heldIps.insert(ip);
      if (ip > kBase) {
        EXPECT_EQ(generation, 2u) << ip;
      }
    }
    EXPECT_EQ(heldIps, expected);
    EXPECT_FALSE(FileExists(root_.File("catemp.dat")));
  });
}

}  // namespace
}  // namespace roster
