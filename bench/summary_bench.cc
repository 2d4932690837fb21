// GetClientTableSummary over 10,000 and 100,000 clients against a baseline
// in the same run: the same four statements issued directly in SQLite, every
// selected row's three sub-records read into one record buffer, the rows
// counted and nothing kept. The ratio shows what the library adds on top of
// a raw scan: the record lists, the disconnected list and the age tests.
// Each benchmark also reports the memory one summary adds at its peak,
// measured in a forked child.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/records.h"
#include "bench/bench_root.h"
#include "bench/direct_db.h"
#include "bench/durability.h"
#include "console/clientdb/sqlite_bind.h"
#include "console/clientdb/statements.h"
#include "outside/clientdb.h"
#include "roster/roster.h"

namespace {

constexpr DWORD kSeedBatch = 1000;
constexpr DWORD kThresholdHours = 24;
constexpr char kDatabaseFile[] = "config/clientdb.db";
// Ages of the last update that cycle through the clients: up to date,
// outdated but in no range, and one in each range.
constexpr int64_t kAgesHours[] = {1, 12, 30, 100, 200, 400};

// Every second client connected; nine in ten protected clients of type 1,
// the rest without the product; client 0 the console server.
CLIENTTABLEREC RecordOf(size_t index) {
  CLIENTTABLEREC rec = ScrambledRecord(index, 1);
  rec.caInfo.wGroupID = 0;  // the default group: a client's group must exist
  rec.caInfo.dwClientType = index == 0 ? (CT_CONSOLE_SERVER | CT_AV_CLIENT) : CT_AV_CLIENT;
  rec.caInfo.dwStatus = index % 2 == 0 ? 0x2 : 0x0;
  rec.avInfo.wAVFlags = index % 10 == 9 ? 0 : AV_FLAG_PRODUCT_PRESENT;
  rec.avInfo.stLastUpdate.st =
      StandardTimeAgo(kAgesHours[index % (sizeof(kAgesHours) / sizeof(kAgesHours[0]))] * 3600);
  return rec;
}

// A console root with `clients` clients, made once per size and kept for the
// run, under $TMPDIR (default /tmp); removed at exit.
class Console {
 public:
  static Console& With(size_t clients) {
    static std::map<size_t, std::unique_ptr<Console>> consoles;
    auto& slot = consoles[clients];
    if (!slot) slot.reset(new Console(clients));
    slot->Activate();
    return *slot;
  }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  std::string databasePath() const { return root_.path() + kDatabaseFile; }
  bool ok() const { return ok_; }

 private:
  explicit Console(size_t clients) {
    Activate();
    DWORD error = 0;
    ok_ = true;
    std::vector<CLIENTTABLEREC> batch;
    for (size_t i = 0; i < clients && ok_; i += kSeedBatch) {
      batch.clear();
      for (size_t j = i; j < clients && j < i + kSeedBatch; ++j) batch.push_back(RecordOf(j));
      ok_ = DBInsertClientRecords(batch.data(), static_cast<DWORD>(batch.size()), &error) != 0;
    }
    if (!ok_) std::fprintf(stderr, "seeding %zu clients failed: %u\n", clients, error);
  }
  void Activate() const { root_.Activate(); }

  BenchRoot root_{"summary_bench", BenchRoot::Modules::kNone, {"viruslog", "webconsole"}};
  bool ok_ = false;
};

struct ScanCounts {
  DWORD total = 0;
  DWORD connected = 0;
  DWORD disconnected = 0;
  DWORD protectedClients = 0;
};

// The rows of one selection, each read whole into `rec`; their number.
__attribute__((noinline)) DWORD Scan(DirectDb& db, clientdb::StmtId id, int64_t value,
                                     CLIENTTABLEREC* rec, DWORD* protectedClients) {
  sqlite3_stmt* stmt = db.Get(id);
  clientdb::BindInt(stmt, 1, value);
  DWORD rows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    clientdb::ReadRecord(stmt, 0, rec);
    benchmark::DoNotOptimize(rec);
    ++rows;
    if (protectedClients != nullptr && (rec->avInfo.wAVFlags & AV_FLAG_PRODUCT_PRESENT) != 0) {
      ++*protectedClients;
    }
  }
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return rows;
}

ScanCounts RawScan(DirectDb& db) {
  ScanCounts counts;
  CLIENTTABLEREC rec;
  sqlite3_stmt* count = db.Get(clientdb::kStmtCountClients);
  if (sqlite3_step(count) == SQLITE_ROW) {
    counts.total = static_cast<DWORD>(sqlite3_column_int64(count, 0));
  }
  sqlite3_reset(count);
  counts.connected = Scan(db, clientdb::kStmtClientsByConnection, 1, &rec, nullptr);
  counts.disconnected = Scan(db, clientdb::kStmtClientsByConnection, 0, &rec, nullptr);
  Scan(db, clientdb::kStmtClientsByType, CT_AV_CLIENT, &rec, &counts.protectedClients);
  return counts;
}

// What `work` adds to the peak resident size of a process, in MiB: a forked
// child that runs it against one that does not.
double PeakMiB(const std::function<void()>& work) {
  auto childPeakKiB = [&](bool run) -> long {
    const pid_t pid = fork();
    if (pid == 0) {
      if (run) work();
      _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return usage.ru_maxrss;
  };
  const long idle = childPeakKiB(false);
  const long busy = childPeakKiB(true);
  return static_cast<double>(busy - idle) / 1024.0;
}

void Report(benchmark::State& state, size_t failures, double peakMiB) {
  state.counters["peak_MiB"] = peakMiB;
  state.counters["failures"] = static_cast<double>(failures);
  if (failures != 0) state.SkipWithError("a summary failed");
}

void BM_Summary_Library(benchmark::State& state) {
  Console& console = Console::With(static_cast<size_t>(state.range(0)));
  if (!console.ok()) return state.SkipWithError("seeding failed");
  auto once = [] {
    CLIENTTABLESUMMARY s{};
    const bool ok = GetClientTableSummary(&s, kThresholdHours) == 1;
    ReleaseClientTableSummary(&s);
    return ok;
  };
  const double peak = PeakMiB([&] { once(); });
  size_t failures = 0;
  for (auto _ : state) {
    if (!once()) ++failures;
  }
  Report(state, failures, peak);
}

void BM_Summary_Baseline(benchmark::State& state) {
  Console& console = Console::With(static_cast<size_t>(state.range(0)));
  if (!console.ok()) return state.SkipWithError("seeding failed");
  const double peak = PeakMiB([&] {
    DirectDb db(console.databasePath());
    benchmark::DoNotOptimize(RawScan(db));
  });
  DirectDb db(console.databasePath());
  size_t failures = 0;
  for (auto _ : state) {
    const ScanCounts counts = RawScan(db);
    if (counts.total != static_cast<DWORD>(state.range(0))) ++failures;
    benchmark::DoNotOptimize(counts);
  }
  Report(state, failures, peak);
}

// Not the goal's reference but a second view: the same four calls into
// libclientdb.so alone, so that the record lists it hands out are paid here
// too and the difference to the library is roster's own work.
DWORD ClientDbList(DWORD kind, DWORD value, DWORD* protectedClients) {
  CLIENTTABLEREC* list = nullptr;
  DWORD count = 0;
  DWORD error = 0;
  DBGetClientsFor(kind, &value, sizeof(value), 0, &list, &count, &error);
  for (DWORD i = 0; protectedClients != nullptr && i < count; ++i) {
    if ((list[i].avInfo.wAVFlags & AV_FLAG_PRODUCT_PRESENT) != 0) ++*protectedClients;
  }
  DBFreeClientTableRecords(list);
  return count;
}

ScanCounts ClientDbScan() {
  ScanCounts counts;
  DWORD error = 0;
  DBGetClientRecordCount(&counts.total, &error);
  counts.connected = ClientDbList(kSelectConnectionState, 1, nullptr);
  counts.disconnected = ClientDbList(kSelectConnectionState, 2, nullptr);
  ClientDbList(kSelectClientType, CT_AV_CLIENT, &counts.protectedClients);
  return counts;
}

void BM_Summary_ClientDbOnly(benchmark::State& state) {
  Console& console = Console::With(static_cast<size_t>(state.range(0)));
  if (!console.ok()) return state.SkipWithError("seeding failed");
  const double peak = PeakMiB([] { benchmark::DoNotOptimize(ClientDbScan()); });
  size_t failures = 0;
  for (auto _ : state) {
    const ScanCounts counts = ClientDbScan();
    if (counts.total != static_cast<DWORD>(state.range(0))) ++failures;
    benchmark::DoNotOptimize(counts);
  }
  Report(state, failures, peak);
}

// Library and baselines of one size run next to each other.
BENCHMARK(BM_Summary_Library)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Summary_Baseline)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Summary_ClientDbOnly)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Summary_Library)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Summary_Baseline)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Summary_ClientDbOnly)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
