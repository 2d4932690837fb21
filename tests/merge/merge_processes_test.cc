// The merge and the GUID-keyed store against the real libraries, with other
// writers at work at the same time: merges in two processes, merges racing
// group moves on threads of one process, and whole-record reads against a
// writer process. Every acknowledged change must survive, and a record read
// whole must be one version of it.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "outside/clientdb.h"
#include "roster/roster.h"
#include "tests/merge/merge_records.h"

namespace merge_test {
namespace {

constexpr int kClients = 6;
constexpr WORD kOtherGroup = 4;
// Offline-task bits 0 to 37: each writer raises its own half, one per round.
constexpr int kBitsPerWriter = 19;

std::string GuidOf(int i) { return "{merge-race-" + std::to_string(i) + "}"; }

CLIENTTABLEREC ClientRecord(int i) {
  CLIENTTABLEREC rec = Record(static_cast<uint32_t>(100 + i));
  std::memset(rec.caInfo.szClientGUID, 0, sizeof(rec.caInfo.szClientGUID));
  std::strcpy(rec.caInfo.szClientGUID, GuidOf(i).c_str());
  rec.caInfo.dwfOfflineTask = 0;
  return rec;
}

void AddGroup(WORD group, WORD policy) {
  GROUPDETAILS details;
  std::memset(&details, 0, sizeof(details));
  details.wGroupID = group;
  details.wPolicyID = policy;
  DWORD error = 0;
  ASSERT_TRUE(DBAddGroup(&details, &error)) << error;
}

// A report that raises one offline-task bit and changes nothing else.
bool RaiseBit(int client, int bit) {
  CLIENTTABLEREC before = ClientRecord(client);
  CLIENTTABLEREC after = before;
  after.caInfo.dwfOfflineTask = 1ull << bit;
  DWORD error = 0;
  return MergeAndUpdateClientRecordEx(GuidOf(client).c_str(), &before, &after, 0, &error) == 1;
}

QWORD StoredTasks(int client) {
  CAINFO agent;
  return GetClientAgentInfoByGUID(GuidOf(client).c_str(), &agent) ? agent.dwfOfflineTask : 0;
}

class MergeRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddGroup(kGroup, kPolicy);
    AddGroup(kOtherGroup, kPolicy + 1);
    for (int i = 0; i < kClients; ++i) {
      const CLIENTTABLEREC rec = ClientRecord(i);
      ASSERT_EQ(AddClientTableRecByGUID(GuidOf(i).c_str(), &rec), 1);
    }
  }

  roster_test::TempConsoleRoot root;
};

// Starts `work(index)` in `count` child processes at once; true when every
// child exited with 0.
template <class Work>
bool RunInChildren(int count, Work work) {
  int gate[2];
  if (pipe(gate) != 0) return false;
  std::vector<pid_t> children;
  for (int c = 0; c < count; ++c) {
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      close(gate[1]);
      char go = 0;
      if (read(gate[0], &go, 1) != 1) _exit(3);
      _exit(work(c) ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  const std::string go(count, 'g');
  const bool opened = write(gate[1], go.data(), go.size()) == static_cast<ssize_t>(go.size());
  close(gate[1]);
  bool ok = opened;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return ok;
}

TEST_F(MergeRaceTest, TwoProcessesMergingTheSameClientsLoseNoBit) {
  // Each child acknowledges every one of its merges (exit 0 only if all
  // returned 1), so every bit it raised must be stored.
  ASSERT_TRUE(RunInChildren(2, [](int writer) {
    for (int round = 0; round < kBitsPerWriter; ++round) {
      for (int i = 0; i < kClients; ++i) {
        if (!RaiseBit(i, writer * kBitsPerWriter + round)) return false;
      }
    }
    return true;
  }));
  const QWORD all = (1ull << (2 * kBitsPerWriter)) - 1;
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(StoredTasks(i), all) << GuidOf(i);
}

TEST_F(MergeRaceTest, GroupMovesOnOtherThreadsUndoNoMerge) {
  std::atomic<bool> merging{true};
  std::atomic<int> failedMoves{0};
  std::atomic<int> lastGroup[kClients];
  for (auto& g : lastGroup) g = kGroup;
  std::thread mover([&] {
    for (int n = 0; merging; ++n) {
      const int i = n % kClients;
      const WORD group = (n / kClients) % 2 == 0 ? kOtherGroup : kGroup;
      if (SetClientGroupIDByGUID(GuidOf(i).c_str(), group)) {
        lastGroup[i] = group;
      } else {
        ++failedMoves;
      }
      // A moment between moves, as between a console's: a writer that never
      // pauses can starve the merges' busy wait for the write lock (seen
      // under the thread sanitizer, where each step is slow).
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  bool merged = true;
  for (int bit = 0; bit < 2 * kBitsPerWriter && merged; ++bit) {
    for (int i = 0; i < kClients && merged; ++i) merged = RaiseBit(i, bit);
  }
  merging = false;
  mover.join();
  ASSERT_TRUE(merged);
  EXPECT_EQ(failedMoves, 0);
  const QWORD all = (1ull << (2 * kBitsPerWriter)) - 1;
  for (int i = 0; i < kClients; ++i) {
    CLIENTTABLEREC rec;
    ASSERT_EQ(GetClientTableRecByGUID(GuidOf(i).c_str(), &rec), 1);
    EXPECT_EQ(rec.caInfo.dwfOfflineTask, all) << GuidOf(i);
    EXPECT_EQ(rec.caInfo.wGroupID, lastGroup[i]) << GuidOf(i);
  }
}

// GCC 12 at -O3 sees an impossible overlap in the inlined "v" + string
// concatenations below (a known false -Wrestrict).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// The writer stamps one version into all three parts of the record at once;
// a reader must never see two versions in one record.
TEST_F(MergeRaceTest, AWholeRecordReadIsOneVersionAgainstAWriterProcess) {
  constexpr int kWrites = 400;
  auto stamp = [](CLIENTTABLEREC& rec, int version) {
    const std::u16string text = roster_test::U("v" + std::to_string(version));
    PutText(rec.caInfo.wszComputerName, text);
    PutText(rec.avInfo.wszProductName, text);
    PutText(rec.osInfo.wszOSVersion, text);
  };
  CLIENTTABLEREC first = ClientRecord(0);
  stamp(first, 0);
  ASSERT_EQ(SetClientTableRecByGUID(GuidOf(0).c_str(), &first), 1);
  const int writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    CLIENTTABLEREC rec = ClientRecord(0);
    for (int v = 1; v <= kWrites; ++v) {
      stamp(rec, v);
      if (!SetClientTableRecByGUID(GuidOf(0).c_str(), &rec)) _exit(1);
    }
    _exit(0);
  }
  int reads = 0, torn = 0;
  for (;;) {
    int status = 0;
    const bool done = waitpid(writer, &status, WNOHANG) == writer;
    CLIENTTABLEREC rec;
    ASSERT_EQ(GetClientTableRecByGUID(GuidOf(0).c_str(), &rec), 1);
    ++reads;
    const std::string agent = roster_test::Utf8(rec.caInfo.wszComputerName);
    if (agent != roster_test::Utf8(rec.avInfo.wszProductName) ||
        agent != roster_test::Utf8(rec.osInfo.wszOSVersion)) {
      ++torn;
    }
    if (done) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      break;
    }
  }
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  CLIENTTABLEREC last;
  ASSERT_EQ(GetClientTableRecByGUID(GuidOf(0).c_str(), &last), 1);
  EXPECT_EQ(roster_test::Utf8(last.osInfo.wszOSVersion), "v" + std::to_string(kWrites));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace
}  // namespace merge_test
