// RemoveInactiveClients removing 1,000 of 10,000 clients through
// libroster.so and libclientdb.so, with our rptsvc.dll and evtmsg.dll in
// the console root, against a baseline in the same run: the same 1,000
// deletions issued directly through libclientdb.so. Before every iteration
// (untimed) the 1,000 inactive clients are put back, so each iteration
// starts from the same 10,000. peak_rss_MiB is the process's peak resident
// memory when the benchmark ends; run one benchmark per process
// (--benchmark_filter) to read it per benchmark.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/records.h"
#include "bench/bench_root.h"
#include "outside/clientdb.h"
#include "roster/roster.h"

namespace {

constexpr size_t kClients = 10000;
constexpr size_t kInactive = 1000;
constexpr DWORD kThresholdHours = 168;
constexpr time_t kHour = 3600;

CLIENTTIME LocalAgo(time_t seconds) {
  const time_t then = time(nullptr) - seconds;
  tm local{};
  localtime_r(&then, &local);
  CLIENTTIME t{};
  t.st.wYear = static_cast<WORD>(local.tm_year + 1900);
  t.st.wMonth = static_cast<WORD>(local.tm_mon + 1);
  t.st.wDay = static_cast<WORD>(local.tm_mday);
  t.st.wHour = static_cast<WORD>(local.tm_hour);
  t.st.wMinute = static_cast<WORD>(local.tm_min);
  t.st.wSecond = static_cast<WORD>(local.tm_sec);
  return t;
}

// Every tenth client was last seen 300 hours ago, the others an hour ago.
bool Inactive(size_t index) { return index % (kClients / kInactive) == 0; }

CLIENTTABLEREC RecordOf(size_t index) {
  CLIENTTABLEREC rec;
  std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
  const std::string guid = GuidOf(index);
  std::memcpy(rec.caInfo.szClientGUID, guid.data(), guid.size());
  char name[32];
  std::snprintf(name, sizeof(name), "pc-%zu", index);
  for (size_t i = 0; i <= std::strlen(name); ++i) {
    rec.caInfo.wszComputerName[i] = static_cast<WCHAR>(name[i]);
  }
  rec.caInfo.dwClientType = CT_AV_CLIENT;
  rec.caInfo.stLastConnection = LocalAgo(Inactive(index) ? 300 * kHour : kHour);
  return rec;
}

void Insert(size_t index) {
  const CLIENTTABLEREC rec = RecordOf(index);
  DWORD error = 0;
  if (!DBInsertClientRecord(&rec, &error)) {
    std::fprintf(stderr, "inactive_bench: insert failed (%u)\n", error);
    std::exit(1);
  }
}

// One console root for the run, under $TMPDIR (default /tmp); removed at
// exit. Holds the 9,000 active clients; the inactive ones come and go.
class Console {
 public:
  static Console& Get() {
    static Console console;
    return console;
  }
  void PutBackInactive() {
    for (size_t i = 0; i < kClients; ++i) {
      if (Inactive(i)) Insert(i);
    }
  }

 private:
  Console() {
    for (size_t i = 0; i < kClients; ++i) {
      if (!Inactive(i)) Insert(i);
    }
  }
  BenchRoot root_{"roster-inactive-bench", BenchRoot::Modules::kEventLog};
};

void PeakMemory(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_RemoveInactiveClients(benchmark::State& state) {
  Console& console = Console::Get();
  for (auto _ : state) {
    state.PauseTiming();
    console.PutBackInactive();
    state.ResumeTiming();
    if (!RemoveInactiveClients(kThresholdHours, nullptr, 0)) state.SkipWithError("removal failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kInactive));
  PeakMemory(state);
}

void BM_DeletionsAlone(benchmark::State& state) {
  Console& console = Console::Get();
  std::vector<std::string> guids;
  for (size_t i = 0; i < kClients; ++i) {
    if (Inactive(i)) guids.push_back(GuidOf(i));
  }
  for (auto _ : state) {
    state.PauseTiming();
    console.PutBackInactive();
    state.ResumeTiming();
    for (const std::string& guid : guids) {
      DWORD error = 0;
      if (!DBDeleteClientRecord(guid.c_str(), &error)) state.SkipWithError("delete failed");
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kInactive));
  PeakMemory(state);
}

// What the walk costs without removals: the one snapshot of 10,000 records
// and the age of each (nothing is older than the threshold here).
void BM_SnapshotAndWalkOnly(benchmark::State& state) {
  Console& console = Console::Get();
  console.PutBackInactive();
  for (auto _ : state) {
    if (!RemoveInactiveClients(0xFFFFFFFFu, nullptr, 0)) state.SkipWithError("walk failed");
  }
  RemoveInactiveClients(kThresholdHours, nullptr, 0);
  PeakMemory(state);
}

BENCHMARK(BM_DeletionsAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RemoveInactiveClients)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SnapshotAndWalkOnly)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
