// Clients by position and by key at the end of a large table, and the walk
// of `prune --dry-run`, against SQLite driven directly: a keyset page
// (rowid > last) and the same decision walk over one statement.
//
// 100,000 clients; ROSTER_BENCH_MILLION=1 adds 1,000,000 (seeding them takes
// about a minute and 6 GB under $TMPDIR).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "bench/bench_root.h"
#include "bench/direct_db.h"
#include "bench/records.h"
#include "console/clientdb/sqlite_bind.h"
#include "outside/clientdb.h"
#include "platform/port.h"
#include "tools/rosterctl/inactivity.h"

namespace {

constexpr DWORD kPage = 50;        // a page of a list
constexpr DWORD kWalkChunk = 512;  // what a walk of the whole table reads at once
constexpr DWORD kHours = 500;
constexpr DWORD kSeedBatch = 1000;

CLIENTTABLEREC RecordOf(size_t index) {
  CLIENTTABLEREC rec = ScrambledRecord(index, 7);
  rec.caInfo.wGroupID = 0;
  rec.caInfo.dwClientType = CT_AV_CLIENT;
  // Spread over 1000 hours: about half are past the threshold.
  rec.caInfo.stLastConnection.st =
      StandardTimeAgo(static_cast<int64_t>((index * 7919) % 1000) * 3600 + 60);
  return rec;
}

class Console {
 public:
  static Console& Of(size_t clients) {
    static std::map<size_t, std::unique_ptr<Console>> consoles;
    std::unique_ptr<Console>& slot = consoles[clients];
    if (!slot) slot.reset(new Console(clients));
    slot->root_.Activate();
    return *slot;
  }
  bool ok() const { return ok_; }
  DWORD clients() const { return clients_; }
  std::string database() const { return root_.Database(); }

 private:
  explicit Console(size_t clients) : clients_(static_cast<DWORD>(clients)) {
    std::vector<CLIENTTABLEREC> batch;
    DWORD error = 0;
    ok_ = true;
    for (size_t i = 0; i < clients && ok_; i += kSeedBatch) {
      batch.clear();
      for (size_t j = i; j < clients && j < i + kSeedBatch; ++j) batch.push_back(RecordOf(j));
      ok_ = DBInsertClientRecords(batch.data(), static_cast<DWORD>(batch.size()), &error) != 0;
    }
    if (!ok_) std::fprintf(stderr, "seeding failed: %u\n", error);
  }

  BenchRoot root_{"positions_bench"};
  DWORD clients_;
  bool ok_ = false;
};

DWORD Range(DWORD first, DWORD last) {
  CLIENTTABLEREC* list = nullptr;
  DWORD count = 0;
  DWORD error = 0;
  DBGetClientRecordRange(first, last, &list, &count, &error);
  benchmark::DoNotOptimize(list);
  DBFreeClientTableRecords(list);
  return count;
}

void BM_FirstPage(benchmark::State& state) {
  Console& console = Console::Of(static_cast<size_t>(state.range(0)));
  if (!console.ok()) return state.SkipWithError("seeding failed");
  for (auto _ : state) Range(0, kPage - 1);
}

// The last 200 pages, each where the one before it ended; the cursor is
// put in place (by one counted range) outside the timing. Pages per second.
void BM_LastPagesFollowingOn(benchmark::State& state) {
  Console& console = Console::Of(static_cast<size_t>(state.range(0)));
  if (!console.ok()) return state.SkipWithError("seeding failed");
  constexpr DWORD kPages = 200;
  const DWORD start = console.clients() - kPages * kPage;
  for (auto _ : state) {
    state.PauseTiming();
    Range(start - kPage, start - 1);
    state.ResumeTiming();
    for (DWORD p = 0; p < kPages; ++p) Range(start + p * kPage, start + (p + 1) * kPage - 1);
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}

// The same 200 pages from the first: what the pages at the end are held to.
void BM_FirstPagesFollowingOn(benchmark::State& state) {
  Console& console = Console::Of(static_cast<size_t>(state.range(0)));
  if (!console.ok()) return state.SkipWithError("seeding failed");
  constexpr DWORD kPages = 200;
  for (auto _ : state) {
    for (DWORD p = 0; p < kPages; ++p) Range(p * kPage, (p + 1) * kPage - 1);
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}

// Baseline: the last 200 pages as keyset pages straight on SQLite.
void BM_RawLastPagesByKey(benchmark::State& state) {
  Console& console = Console::Of(static_cast<size_t>(state.range(0)));
  if (!console.ok()) return state.SkipWithError("seeding failed");
  constexpr DWORD kPages = 200;
  DirectDb db(console.database());
  sqlite3_stmt* s = db.Get(clientdb::kStmtClientRangeAfter);
  std::vector<CLIENTTABLEREC> page(kPage);
  for (auto _ : state) {
    int64_t key = console.clients() - kPages * kPage;
    for (DWORD p = 0; p < kPages; ++p) {
      sqlite3_bind_int64(s, 1, 0);
      sqlite3_bind_int64(s, 2, kPage);
      sqlite3_bind_int64(s, 3, key);
      size_t n = 0;
      while (sqlite3_step(s) == SQLITE_ROW) {
        clientdb::ReadRecord(s, 0, &page[n++]);
        key = sqlite3_column_int64(s, 3);
      }
      sqlite3_reset(s);
      benchmark::DoNotOptimize(page.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}

// The last page with nothing to follow on from: counted from the first.
void BM_LastPageCounted(benchmark::State& state) {
  Console& console = Console::Of(static_cast<size_t>(state.range(0)));
  if (!console.ok()) return state.SkipWithError("seeding failed");
  const DWORD last = console.clients() - 1;
  for (auto _ : state) {
    Range(0, 0);  // the cursor is behind the last page
    Range(last - kPage + 1, last);
  }
}

void BM_LastPageByKey(benchmark::State& state) {
  Console& console = Console::Of(static_cast<size_t>(state.range(0)));
  if (!console.ok()) return state.SkipWithError("seeding failed");
  const QWORD from = console.clients() - kPage;  // rowids count from 1
  for (auto _ : state) {
    QWORD key = from;
    CLIENTTABLEREC* list = nullptr;
    DWORD count = 0;
    DWORD error = 0;
    DBGetClientRecordsAfter(&key, kPage, &list, &count, &error);
    DBFreeClientTableRecords(list);
  }
}

// Baseline: a keyset page straight on SQLite, into whole records.
void BM_RawLastPageByKey(benchmark::State& state) {
  Console& console = Console::Of(static_cast<size_t>(state.range(0)));
  if (!console.ok()) return state.SkipWithError("seeding failed");
  DirectDb db(console.database());
  sqlite3_stmt* s = db.Get(clientdb::kStmtClientRangeAfter);
  std::vector<CLIENTTABLEREC> page(kPage);
  for (auto _ : state) {
    sqlite3_bind_int64(s, 1, 0);
    sqlite3_bind_int64(s, 2, kPage);
    sqlite3_bind_int64(s, 3, console.clients() - kPage);
    size_t n = 0;
    while (sqlite3_step(s) == SQLITE_ROW) clientdb::ReadRecord(s, 0, &page[n++]);
    sqlite3_reset(s);
    benchmark::DoNotOptimize(page.data());
  }
}

size_t Decide(const CLIENTTABLEREC* recs, DWORD count, int64_t now) {
  size_t gone = 0;
  for (DWORD i = 0; i < count; ++i) {
    const std::optional<DWORD> idle = rosterctl::InactiveHours(recs[i], now);
    gone += idle && *idle > kHours;
  }
  return gone;
}

// The dry run's walk: every client, a chunk at a time, by position (as
// callers of the range do) and by key (as rosterctl does).
void BM_DecisionWalkByPosition(benchmark::State& state) {
  Console& console = Console::Of(static_cast<size_t>(state.range(0)));
  if (!console.ok()) return state.SkipWithError("seeding failed");
  for (auto _ : state) {
    const int64_t now = port::CurrentTime();
    size_t gone = 0;
    for (DWORD first = 0;; first += kWalkChunk) {
      CLIENTTABLEREC* list = nullptr;
      DWORD count = 0;
      DWORD error = 0;
      DBGetClientRecordRange(first, first + kWalkChunk - 1, &list, &count, &error);
      gone += Decide(list, count, now);
      DBFreeClientTableRecords(list);
      if (count < kWalkChunk) break;
    }
    state.counters["removed"] = static_cast<double>(gone);
  }
}

void BM_DecisionWalkByKey(benchmark::State& state) {
  Console& console = Console::Of(static_cast<size_t>(state.range(0)));
  if (!console.ok()) return state.SkipWithError("seeding failed");
  for (auto _ : state) {
    size_t gone = 0;
    rosterctl::ForEachWouldRemove(kHours, [&](const CLIENTTABLEREC&) { ++gone; });
    state.counters["removed"] = static_cast<double>(gone);
  }
}

// Baseline: the same rule over one statement straight on SQLite, each row
// read into a whole record.
void BM_RawDecisionWalk(benchmark::State& state) {
  Console& console = Console::Of(static_cast<size_t>(state.range(0)));
  if (!console.ok()) return state.SkipWithError("seeding failed");
  DirectDb db(console.database());
  sqlite3_stmt* s = db.Get(clientdb::kStmtClientRange);
  CLIENTTABLEREC rec;
  for (auto _ : state) {
    const int64_t now = port::CurrentTime();
    sqlite3_bind_int64(s, 1, 0);
    sqlite3_bind_int64(s, 2, -1);
    size_t gone = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      clientdb::ReadRecord(s, 0, &rec);
      gone += Decide(&rec, 1, now);
    }
    sqlite3_reset(s);
    state.counters["removed"] = static_cast<double>(gone);
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(100000);
  const char* million = std::getenv("ROSTER_BENCH_MILLION");
  if (million != nullptr && *million == '1') b->Arg(1000000);
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_FirstPage)->Apply(Sizes);
BENCHMARK(BM_LastPagesFollowingOn)->Apply(Sizes)->Iterations(5);
BENCHMARK(BM_FirstPagesFollowingOn)->Apply(Sizes)->Iterations(5);
BENCHMARK(BM_RawLastPagesByKey)->Apply(Sizes)->Iterations(5);
BENCHMARK(BM_LastPageCounted)->Apply(Sizes)->Iterations(5);
BENCHMARK(BM_LastPageByKey)->Apply(Sizes);
BENCHMARK(BM_RawLastPageByKey)->Apply(Sizes);
BENCHMARK(BM_DecisionWalkByPosition)->Apply(Sizes)->Iterations(3);
BENCHMARK(BM_DecisionWalkByKey)->Apply(Sizes)->Iterations(3);
BENCHMARK(BM_RawDecisionWalk)->Apply(Sizes)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
