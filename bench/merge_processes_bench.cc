// Merges of client reports by one process, and by two processes at once on
// one console root (each on its own half of the clients), in merges per
// second of all processes together, at 10,000 clients. The database's
// durability is the library's setting (console/clientdb/README.md). The
// console root lives under $TMPDIR (default /tmp) and is removed at exit.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_root.h"
#include "outside/clientdb.h"
#include "roster/roster.h"

namespace {

constexpr size_t kClients = 10000;
constexpr size_t kHalf = kClients / 2;
constexpr size_t kBatch = 1000;  // merges per process and iteration: the fork is a small part
constexpr WORD kGroup = 1;
constexpr WORD kPolicy = 10;

std::string Guid(size_t i) {
  char text[64];
  std::snprintf(text, sizeof(text), "{BENCH-%08zu-0000-0000-000000000000}", i);
  return text;
}

void PutText(void* field, const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  std::memcpy(field, text, (n + 1) * sizeof(char16_t));
}

// Client i's report number k: a periodic report, its connection time and
// one agent value changed.
CLIENTTABLEREC Report(size_t i, uint32_t k) {
  CLIENTTABLEREC r;
  std::memset(static_cast<void*>(&r), 0, sizeof(r));
  const std::string guid = Guid(i);
  std::memcpy(r.caInfo.szClientGUID, guid.c_str(), guid.size() + 1);
  PutText(r.caInfo.wszComputerName, u"bench-pc");
  PutText(r.osInfo.wszOSVersion, u"Bench OS 10");
  r.caInfo.dwIPAddress = static_cast<DWORD>(0x0A000000 + i);
  r.caInfo.dwClientType = CT_AV_CLIENT;
  r.caInfo.dwStatus = 0x2;
  r.caInfo.wGroupID = kGroup;
  r.caInfo.wPolicyID = kPolicy;
  SYSTEMTIME& t = r.caInfo.stLastConnection.st;
  t.wYear = 2024;
  t.wMonth = 6;
  t.wDay = static_cast<WORD>(1 + k % 28);
  t.wHour = 12;
  t.wMinute = static_cast<WORD>(k % 60);
  r.caInfo.dwAgentValueA = k;
  return r;
}

class Console {
 public:
  static Console& Get() {
    static Console console;
    return console;
  }
  bool ok() const { return ok_; }

  // Client `first + n`'s next merge for n = cursor, cursor+1, ...: each
  // merge sees a real change. The generations live in the parent, which
  // advances a child's half after the child is done.
  bool MergeBatch(size_t first, size_t* cursor) {
    for (size_t n = 0; n < kBatch; ++n) {
      const size_t i = first + (*cursor + n) % kHalf;
      const uint32_t k = generation_[i];
      const CLIENTTABLEREC old = Report(i, k);
      const CLIENTTABLEREC now = Report(i, k + 1);
      DWORD error = 0;
      if (!MergeAndUpdateClientRecordEx(old.caInfo.szClientGUID, &old, &now, 0, &error)) {
        return false;
      }
      ++generation_[i];
    }
    *cursor += kBatch;
    return true;
  }
  void Advance(size_t first, size_t* cursor) {
    for (size_t n = 0; n < kBatch; ++n) ++generation_[first + (*cursor + n) % kHalf];
    *cursor += kBatch;
  }

 private:
  Console() : generation_(kClients, 0) {
    GROUPDETAILS group;
    std::memset(&group, 0, sizeof(group));
    group.wGroupID = kGroup;
    group.wPolicyID = kPolicy;
    DWORD error = 0;
    ok_ = DBAddGroup(&group, &error) != 0;
    std::vector<CLIENTTABLEREC> recs;
    for (size_t i = 0; i < kClients; ++i) recs.push_back(Report(i, 0));
    ok_ = ok_ && DBInsertClientRecords(recs.data(), static_cast<DWORD>(kClients), &error) != 0;
  }

  BenchRoot root_{"roster-merge-processes-bench"};
  std::vector<uint32_t> generation_;
  bool ok_ = false;
};

void Rate(benchmark::State& state, int processes) {
  state.counters["merges/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kBatch * processes), benchmark::Counter::kIsRate);
}

void BM_MergeOneProcess(benchmark::State& state) {
  Console& console = Console::Get();
  if (!console.ok()) return state.SkipWithError("seeding failed");
  size_t cursor = 0;
  for (auto _ : state) {
    if (!console.MergeBatch(0, &cursor)) {
      state.SkipWithError("merge failed");
      break;
    }
  }
  Rate(state, 1);
}

// The child merges the second half while this process merges the first;
// each iteration ends when both are done. The fork is timed as well.
void BM_MergeTwoProcesses(benchmark::State& state) {
  Console& console = Console::Get();
  if (!console.ok()) return state.SkipWithError("seeding failed");
  size_t mine = 0;
  size_t theirs = 0;
  for (auto _ : state) {
    const pid_t child = fork();
    if (child == 0) _exit(console.MergeBatch(kHalf, &theirs) ? 0 : 1);
    const bool ok = child > 0 && console.MergeBatch(0, &mine);
    int status = 0;
    const bool childOk = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                         WEXITSTATUS(status) == 0;
    if (!ok || !childOk) {
      state.SkipWithError("merge failed");
      break;
    }
    console.Advance(kHalf, &theirs);
  }
  Rate(state, 2);
}

BENCHMARK(BM_MergeOneProcess)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_MergeTwoProcesses)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_MergeOneProcess)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_MergeTwoProcesses)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
