// GetClientTableRecByGUID from one and from eight threads at 100,000
// clients, against the same statements issued directly in SQLite by as many
// threads, each with its own connection opened with the library's settings,
// in the same process (so with the same process-wide SQLite configuration).
// The reads per second of all threads together are the figure. The console
// root lives under $TMPDIR (default /tmp) and is removed at exit.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench/records.h"
#include "bench/direct_db.h"
#include "bench/bench_root.h"
#include "bench/durability.h"
#include "console/clientdb/connection.h"
#include "console/clientdb/sqlite_bind.h"
#include "console/clientdb/sqlite_config.h"
#include "console/clientdb/statements.h"
#include "outside/clientdb.h"
#include "roster/roster.h"

namespace {

constexpr size_t kClients = 100000;
constexpr WORD kGroup = 7;
constexpr WORD kGroupPolicy = 42;
constexpr DWORD kSeedBatch = 1000;
constexpr size_t kStride = 7919;  // coprime with kClients: reads land far apart

CLIENTTABLEREC RecordOf(size_t index) {
  CLIENTTABLEREC rec = ScrambledRecord(index, 0);
  rec.caInfo.wGroupID = kGroup;
  return rec;
}

// The console of the run, seeded before any benchmark thread starts.
class Console {
 public:
  static Console& Get() {
    static Console console;
    return console;
  }
  const std::string& guid(size_t i) const { return guids_[i % guids_.size()]; }
  std::string databasePath() const { return root_.Database(); }
  bool ok() const { return ok_; }

 private:
  Console() {
    GROUPDETAILS group;
    std::memset(&group, 0, sizeof(group));
    group.wGroupID = kGroup;
    group.wPolicyID = kGroupPolicy;
    DWORD error = 0;
    ok_ = DBAddGroup(&group, &error) != 0;
    std::vector<CLIENTTABLEREC> batch;
    for (size_t i = 0; i < kClients && ok_; i += kSeedBatch) {
      batch.clear();
      for (size_t j = i; j < kClients && j < i + kSeedBatch; ++j) batch.push_back(RecordOf(j));
      ok_ = DBInsertClientRecords(batch.data(), static_cast<DWORD>(batch.size()), &error) != 0;
    }
    for (size_t i = 0; i < kClients; ++i) guids_.push_back(GuidOf((i * kStride) % kClients));
    if (!ok_) std::fprintf(stderr, "seeding failed: %u\n", error);
  }
  BenchRoot root_{"roster-threads-bench"};
  std::vector<std::string> guids_;
  bool ok_ = false;
};

// Seeded once, by whichever benchmark thread comes first; the others wait.
Console& Seeded() {
  static std::once_flag once;
  std::call_once(once, [] { Console::Get(); });
  return Console::Get();
}

void Rate(benchmark::State& state, size_t failures) {
  state.SetItemsProcessed(state.iterations());
  if (failures != 0) state.SkipWithError("a read failed");
}

void BM_GetByGuid(benchmark::State& state) {
  Console& console = Seeded();
  if (!console.ok()) return state.SkipWithError("seeding failed");
  CLIENTTABLEREC rec;
  size_t i = static_cast<size_t>(state.thread_index()) * (kClients / 8);
  size_t failures = 0;
  // The thread's connection is opened before the timing, as the baseline's.
  if (!GetClientTableRecByGUID(console.guid(i).c_str(), &rec)) ++failures;
  for (auto _ : state) {
    if (!GetClientTableRecByGUID(console.guid(i++).c_str(), &rec)) ++failures;
    benchmark::DoNotOptimize(rec);
  }
  Rate(state, failures);
}

// The library's connection settings on a connection of the baseline's own,
// and its statements, bindings and copies.
// The direct connection with the reads the threads run.
class ThreadDb : public DirectDb {
 public:
  using DirectDb::DirectDb;
  bool Run(clientdb::StmtId id) {
    sqlite3_stmt* stmt = Get(id);
    const bool ok = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_reset(stmt);
    return ok;
  }
  bool Blob(clientdb::StmtId id, const std::string& guid, void* out, size_t size) {
    sqlite3_stmt* stmt = Get(id);
    clientdb::BindText(stmt, clientdb::kParamGuid, guid);
    const bool ok = sqlite3_step(stmt) == SQLITE_ROW && clientdb::ReadBlob(stmt, 0, out, size) == 0;
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return ok;
  }
  bool Group(WORD id, GROUPDETAILS* out) {
    sqlite3_stmt* stmt = Get(clientdb::kStmtGetGroup);
    clientdb::BindInt(stmt, 1, id);
    const bool ok = sqlite3_step(stmt) == SQLITE_ROW &&
                    clientdb::ReadBlob(stmt, 0, out, sizeof(GROUPDETAILS)) == 0;
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return ok;
  }
};

// The read as the library makes it: one snapshot bracket around the agent,
// group, AV and OS reads, the record filled only when all four succeeded.
void BM_Baseline_GetByGuid(benchmark::State& state) {
  Console& console = Seeded();
  if (!console.ok()) return state.SkipWithError("seeding failed");
  ThreadDb db(console.databasePath());
  CLIENTTABLEREC rec;
  CAINFO agent;
  OSINFO os;
  AVINFO av;
  GROUPDETAILS group;
  size_t i = static_cast<size_t>(state.thread_index()) * (kClients / 8);
  size_t failures = 0;
  for (auto _ : state) {
    const std::string& guid = console.guid(i++);
    bool ok = db.Run(clientdb::kStmtBeginRead) &&
              db.Blob(clientdb::kStmtGetAgent, guid, &agent, sizeof(agent)) &&
              db.Group(agent.wGroupID, &group) &&
              db.Blob(clientdb::kStmtGetAV, guid, &av, sizeof(av)) &&
              db.Blob(clientdb::kStmtGetOS, guid, &os, sizeof(os));
    db.Run(clientdb::kStmtRollback);
    if (ok) {
      agent.wPolicyID = group.wPolicyID;
      std::memcpy(static_cast<void*>(&rec.caInfo), &agent, sizeof(agent));
      std::memcpy(static_cast<void*>(&rec.osInfo), &os, sizeof(os));
      std::memcpy(static_cast<void*>(&rec.avInfo), &av, sizeof(av));
    } else {
      ++failures;
    }
    benchmark::DoNotOptimize(rec);
  }
  Rate(state, failures);
}

BENCHMARK(BM_GetByGuid)->Threads(1)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Baseline_GetByGuid)->Threads(1)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_GetByGuid)->Threads(8)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Baseline_GetByGuid)->Threads(8)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
