// GetClientTableSummary over 10,000, 100,000 and (with --benchmark_filter)
// 1,000,000 clients against baselines in the same run, all issuing the same
// four statements directly in SQLite:
// - Lists (the reference): every selected row read whole into a list of
//   records, one list at a time, and the protected clients counted by the
//   same age arithmetic as the library's, the stamp read as standard time
//   by plain arithmetic on the zone's standard offset.
// - Baseline: every row read into one record buffer, counted, nothing kept:
//   what the scan alone costs.
// Update times are spread over the year before now, one per client. Each
// benchmark also reports the memory one summary adds at its peak, measured
// in a forked child.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
constexpr int64_t kYearSeconds = 365 * 86400;

// Every second client connected; nine in ten protected clients of type 1,
// the rest without the product; client 0 the console server.
CLIENTTABLEREC RecordOf(size_t index) {
  CLIENTTABLEREC rec = ScrambledRecord(index, 1);
  rec.caInfo.wGroupID = 0;  // the default group: a client's group must exist
  rec.caInfo.dwClientType = index == 0 ? (CT_CONSOLE_SERVER | CT_AV_CLIENT) : CT_AV_CLIENT;
  rec.caInfo.dwStatus = index % 2 == 0 ? 0x2 : 0x0;
  rec.avInfo.wAVFlags = index % 10 == 9 ? 0 : AV_FLAG_PRODUCT_PRESENT;
  // Ages spread over a year, most of them distinct: up to date, in each
  // range and outdated in none. None lies within an hour of a bound, so
  // that no client changes its count while a run of an hour lasts.
  auto age = static_cast<int64_t>((index * 2654435761u) % static_cast<uint64_t>(kYearSeconds));
  for (const int64_t bound : {kThresholdHours, 72u, 186u, 360u}) {
    if (age > (bound - 1) * 3600 && age < (bound + 1) * 3600) age += 2 * 3600;
  }
  rec.avInfo.stLastUpdate.st = StandardTimeAgo(age);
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

// Days from 1970-01-01 to year-month-day (month 1..12), Gregorian.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

// The library's age in whole hours with the stamp read by arithmetic: its
// fields in range (as stored), minus the zone's standard offset (west
// positive, as `timezone`). 0 elapsed or less decides "up to date".
struct ListAge {
  bool current;
  DWORD hours;
};
ListAge AgeOf(const SYSTEMTIME& st, int64_t now, int64_t west) {
  const int64_t then = DaysFromCivil(st.wYear, st.wMonth, st.wDay) * 86400 + st.wHour * 3600 +
                       st.wMinute * 60 + st.wSecond + west;
  const auto elapsed = static_cast<double>(now - then);
  if (st.wYear < 1970 || elapsed <= 0) return {true, 0};
  return {false, static_cast<uint32_t>(static_cast<int64_t>(elapsed)) / 3600};
}

struct ListCounts {
  DWORD total = 0;
  DWORD connected = 0;
  DWORD disconnected = 0;
  DWORD counts[4] = {};  // up to date, 72-186, 186-360, 360 and more
};

// A list of whole records: a block grown by doubling with realloc, emptied
// for the next list and kept, as libclientdb keeps its big blocks, so that
// neither side pays fresh pages per list.
class RecordBlock {
 public:
  RecordBlock() = default;
  ~RecordBlock() { std::free(records_); }
  RecordBlock(const RecordBlock&) = delete;
  RecordBlock& operator=(const RecordBlock&) = delete;
  CLIENTTABLEREC* Append() {
    if (count_ == capacity_) {
      capacity_ = capacity_ == 0 ? 64 : capacity_ * 2;
      records_ =
          static_cast<CLIENTTABLEREC*>(std::realloc(records_, capacity_ * sizeof(CLIENTTABLEREC)));
    }
    return &records_[count_++];
  }
  const CLIENTTABLEREC* begin() const { return records_; }
  const CLIENTTABLEREC* end() const { return records_ + count_; }
  size_t size() const { return count_; }
  void Clear() { count_ = 0; }

 private:
  CLIENTTABLEREC* records_ = nullptr;
  size_t count_ = 0;
  size_t capacity_ = 0;
};

// The rows of one selection, each read whole into a list of records.
__attribute__((noinline)) void List(DirectDb& db, clientdb::StmtId id, int64_t value,
                                    RecordBlock* list) {
  sqlite3_stmt* stmt = db.Get(id);
  clientdb::BindInt(stmt, 1, value);
  while (sqlite3_step(stmt) == SQLITE_ROW) clientdb::ReadRecord(stmt, 0, list->Append());
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
}

ListCounts ListScan(DirectDb& db, RecordBlock& list) {
  ListCounts c;
  sqlite3_stmt* count = db.Get(clientdb::kStmtCountClients);
  if (sqlite3_step(count) == SQLITE_ROW) {
    c.total = static_cast<DWORD>(sqlite3_column_int64(count, 0));
  }
  sqlite3_reset(count);
  list.Clear();
  List(db, clientdb::kStmtClientsByConnection, 1, &list);
  c.connected = static_cast<DWORD>(list.size());
  list.Clear();
  List(db, clientdb::kStmtClientsByConnection, 0, &list);
  c.disconnected = static_cast<DWORD>(list.size());
  benchmark::DoNotOptimize(list.begin());
  list.Clear();
  List(db, clientdb::kStmtClientsByType, CT_AV_CLIENT, &list);
  tzset();
  const int64_t west = timezone;
  const auto now = static_cast<int64_t>(std::time(nullptr));
  for (const CLIENTTABLEREC& rec : list) {
    if ((rec.avInfo.wAVFlags & AV_FLAG_PRODUCT_PRESENT) == 0) continue;
    const ListAge age = AgeOf(rec.avInfo.stLastUpdate.st, now, west);
    if (age.current || age.hours <= kThresholdHours) {
      ++c.counts[0];
    } else if (age.hours >= 72 && age.hours < 186) {
      ++c.counts[1];
    } else if (age.hours >= 186 && age.hours < 360) {
      ++c.counts[2];
    } else if (age.hours >= 360) {
      ++c.counts[3];
    }
  }
  return c;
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

// The goal's reference: the same statements into whole-record lists, with
// the same age arithmetic. Its counts must match the library's.
void BM_Summary_Lists(benchmark::State& state) {
  Console& console = Console::With(static_cast<size_t>(state.range(0)));
  if (!console.ok()) return state.SkipWithError("seeding failed");
  const double peak = PeakMiB([&] {
    DirectDb db(console.databasePath());
    RecordBlock list;
    benchmark::DoNotOptimize(ListScan(db, list));
  });
  DirectDb db(console.databasePath());
  RecordBlock list;
  CLIENTTABLESUMMARY library{};
  GetClientTableSummary(&library, kThresholdHours);
  ReleaseClientTableSummary(&library);
  const DWORD expected[4] = {library.dwUpToDateClients, library.dwOutdated72To186,
                             library.dwOutdated186To360, library.dwOutdated360Plus};
  size_t failures = 0;
  for (auto _ : state) {
    const ListCounts c = ListScan(db, list);
    // No update file: the console server's record counts by its own stamp.
    if (c.total != static_cast<DWORD>(state.range(0)) ||
        std::memcmp(c.counts, expected, sizeof expected) != 0) {
      ++failures;
    }
    benchmark::DoNotOptimize(c);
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

// Library and baselines of one size run next to each other; 1M clients
// (6 GB of database, about as much memory for a summary's lists) only with
// ROSTER_BENCH_MILLION=1 in the environment.
BENCHMARK(BM_Summary_Library)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Summary_Lists)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Summary_Baseline)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Summary_ClientDbOnly)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Summary_Library)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Summary_Lists)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Summary_Baseline)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Summary_ClientDbOnly)->Arg(100000)->Unit(benchmark::kMillisecond);
const bool kMillion = [] {
  const char* wanted = std::getenv("ROSTER_BENCH_MILLION");
  if (wanted == nullptr || std::strcmp(wanted, "1") != 0) return false;
  for (auto* fn : {BM_Summary_Library, BM_Summary_Lists}) {
    benchmark::RegisterBenchmark(
        fn == BM_Summary_Library ? "BM_Summary_Library" : "BM_Summary_Lists", fn)
        ->Arg(1000000)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
