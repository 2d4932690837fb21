// The guard under load: threads adding, overwriting and deleting their own
// records while others read, for a bounded number of steps. No append is
// lost, no record is torn, and the final count matches the records.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "roster/roster.h"
#include "tests/util/testutil.h"

namespace roster {
namespace {

using namespace roster_test;

constexpr size_t kRec = sizeof(CLIENTTABLEREC);
using Bytes = std::vector<uint8_t>;

constexpr int kWriters = 4;
constexpr int kReaders = 4;
constexpr int kRecordsPerWriter = 30;
constexpr int kReaderRounds = 150;

// Every byte of a record follows from its IP and generation, so a record
// mixed from two writes does not compare equal to any of them.
CLIENTTABLEREC Make(DWORD ip, DWORD generation) {
  CLIENTTABLEREC r = MakeRecord("guid", "pc" + std::to_string(ip), ip, ip * 131u + generation);
  r.avInfo.dwAVFlagsB = generation;
  return r;
}
bool Whole(const CLIENTTABLEREC& r) {
  const CLIENTTABLEREC expected = Make(r.caInfo.dwIPAddress, r.avInfo.dwAVFlagsB);
  return std::memcmp(&r, &expected, sizeof(r)) == 0;
}

TEST(TableConcurrencyTest, ReadersAndWritersShareOneTable) {
  TempConsoleRoot root;
  std::atomic<int> torn{0}, failedWrites{0}, readsOk{0};
  std::mutex mu;
  std::map<DWORD, DWORD> expected;  // ip -> generation of the records that stay

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int k = 0; k < kRecordsPerWriter; ++k) {
        const DWORD ip = 1000u * (w + 1) + k;
        const CLIENTTABLEREC first = Make(ip, 0), second = Make(ip, 1);
        if (!AddClientTableRecByIP(ip, &first)) ++failedWrites;
        if (!AddClientTableRecByIP(ip, &second)) ++failedWrites;  // overwrite in place
        if (k % 3 == 0) {
          if (!DeleteClientTableRecByIP(ip)) ++failedWrites;
        } else {
          std::lock_guard<std::mutex> lock(mu);
          expected[ip] = 1;
        }
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      std::mt19937 rng(r);
      CLIENTTABLEREC rec;
      for (int i = 0; i < kReaderRounds; ++i) {
        if (GetClientTableRec(rng() % 64, &rec)) {
          ++readsOk;
          if (!Whole(rec)) ++torn;
        }
        const DWORD ip = 1000u * (1 + rng() % kWriters) + rng() % kRecordsPerWriter;
        if (GetClientTableRecByIP(ip, &rec)) {
          ++readsOk;
          if (!Whole(rec) || rec.caInfo.dwIPAddress != ip) ++torn;
        }
      }
    });
  }
  for (auto& t : threads) t.join();

  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(failedWrites.load(), 0);
  EXPECT_GT(readsOk.load(), 0);
  const Bytes file = ReadFileBytes(root.File("roster.dat"));
  ASSERT_GE(file.size(), 8u);
  ASSERT_EQ((file.size() - 8) % kRec, 0u);
  const uint32_t count = file[4] | file[5] << 8 | file[6] << 16 | uint32_t{file[7]} << 24;
  EXPECT_EQ(count, (file.size() - 8) / kRec);
  std::map<DWORD, DWORD> found;
  for (DWORD i = 0; i < count; ++i) {
    CLIENTTABLEREC rec;
    ASSERT_EQ(GetClientTableRec(i, &rec), 1);
    EXPECT_TRUE(Whole(rec));
    const DWORD ip = rec.caInfo.dwIPAddress;
    EXPECT_EQ(found.count(ip), 0u) << "duplicate " << ip;
    found[ip] = rec.avInfo.dwAVFlagsB;
  }
  EXPECT_EQ(found, expected);
}

// Readers in many threads at once, each answering from the index, making
// it or replacing it, while writers change keys: every record a reader
// gets has the key it asked for, and once the writers are done every
// answer is the plain scan's.
TEST(TableConcurrencyTest, ReadersShareTheIndexWhileWritersChangeKeys) {
  TempConsoleRoot root;
  constexpr DWORD kKeys = 40;
  for (DWORD ip = 1; ip <= kKeys; ++ip) {
    const CLIENTTABLEREC rec = Make(ip, 0);
    ASSERT_EQ(AddClientTableRecByIP(ip, &rec), 1);
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    // Moves the records' IPs up and back: keys come and go.
    for (int round = 0; round < 20; ++round) {
      for (DWORD ip = 1; ip <= kKeys; ip += 7) {
        const DWORD from = round % 2 == 0 ? ip : ip + 100, to = round % 2 == 0 ? ip + 100 : ip;
        const CLIENTTABLEREC rec = Make(to, round);
        if (!SetClientAgentInfoByName(U("pc" + std::to_string(from)).c_str(), &rec.caInfo)) {
          ++wrong;
        }
      }
    }
  });
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      std::mt19937 rng(r);
      CLIENTTABLEREC rec;
      for (int i = 0; i < kReaderRounds; ++i) {
        const DWORD ip = 1 + rng() % kKeys + (rng() % 2) * 100;
        if (GetClientTableRecByIP(ip, &rec) && rec.caInfo.dwIPAddress != ip) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  for (DWORD ip = 1; ip <= kKeys + 100; ++ip) {
    CLIENTTABLEREC indexed, plain;
    const BOOLEAN got = GetClientTableRecByIP(ip, &indexed);
    setenv("ROSTER_TABLE_INDEX", "off", 1);
    EXPECT_EQ(got, GetClientTableRecByIP(ip, &plain)) << ip;
    unsetenv("ROSTER_TABLE_INDEX");
    if (got) {
      EXPECT_EQ(std::memcmp(&indexed, &plain, sizeof(plain)), 0) << ip;
    }
  }
}

}  // namespace
}  // namespace roster
