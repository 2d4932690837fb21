// GUID-keyed reads and adds (on their update path) through libroster.so and
// libclientdb.so, each against a baseline in the same run that issues the
// same SQLite statements on the same database file directly: the same SQL
// text, connection settings and bindings (the baseline compiles the
// database library's statement table and binding code in), so that the
// ratio shows what the two libraries add on top of SQLite.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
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

constexpr WORD kGroup = 7;
constexpr WORD kGroupPolicy = 42;
constexpr DWORD kSeedBatch = 1000;
constexpr char kDatabaseFile[] = "config/clientdb.db";
// A fixed stride through the clients, coprime with every size used, so that
// consecutive operations touch records far apart in the file.
constexpr size_t kStride = 7919;

// Every byte set from the index and the generation, then the keys.
CLIENTTABLEREC RecordOf(size_t index, uint32_t generation) {
  CLIENTTABLEREC rec = ScrambledRecord(index, generation);
  rec.caInfo.wGroupID = kGroup;
  return rec;
}

// A console root with `clients` clients in one group, made once per size
// and kept for the run, under $TMPDIR (default /tmp); removed at exit.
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

  const std::string& guid(size_t i) const { return guids_[i % guids_.size()]; }
  size_t size() const { return guids_.size(); }
  std::string databasePath() const { return root_.path() + kDatabaseFile; }
  bool ok() const { return ok_; }

 private:
  explicit Console(size_t clients) {
    Activate();
    GROUPDETAILS group;
    std::memset(&group, 0, sizeof(group));
    group.wGroupID = kGroup;
    group.wPolicyID = kGroupPolicy;
    DWORD error = 0;
    ok_ = DBAddGroup(&group, &error) != 0;
    std::vector<CLIENTTABLEREC> batch;
    for (size_t i = 0; i < clients && ok_; i += kSeedBatch) {
      batch.clear();
      for (size_t j = i; j < clients && j < i + kSeedBatch; ++j) batch.push_back(RecordOf(j, 1));
      ok_ = DBInsertClientRecords(batch.data(), static_cast<DWORD>(batch.size()), &error) != 0;
    }
    for (size_t i = 0; i < clients; ++i) guids_.push_back(GuidOf((i * kStride) % clients));
    if (!ok_) std::fprintf(stderr, "seeding %zu clients failed: %u\n", clients, error);
  }
  void Activate() const { root_.Activate(); }

  BenchRoot root_{"store_bench", BenchRoot::Modules::kNone, {"viruslog", "webconsole"}};
  std::vector<std::string> guids_;
  bool ok_ = false;
};

void Done(sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
}

// One blob-returning lookup by key, copied out as the library copies it.
// Kept out of line so that a profile can be cut at the same depth as the
// library's calls.
__attribute__((noinline)) bool SelectBlob(DirectDb& db, clientdb::StmtId id,
                                          const std::string& guid, void* out, size_t size) {
  sqlite3_stmt* stmt = db.Get(id);
  clientdb::BindText(stmt, clientdb::kParamGuid, guid);
  bool ok = sqlite3_step(stmt) == SQLITE_ROW && clientdb::ReadBlob(stmt, 0, out, size) == 0;
  Done(stmt);
  return ok;
}

__attribute__((noinline)) bool SelectGroup(DirectDb& db, WORD groupID, GROUPDETAILS* out) {
  sqlite3_stmt* stmt = db.Get(clientdb::kStmtGetGroup);
  clientdb::BindInt(stmt, 1, groupID);
  bool ok = sqlite3_step(stmt) == SQLITE_ROW &&
            clientdb::ReadBlob(stmt, 0, out, sizeof(GROUPDETAILS)) == 0;
  Done(stmt);
  return ok;
}

void Report(benchmark::State& state, size_t failures) {
  state.counters["failures"] = static_cast<double>(failures);
  if (failures != 0) state.SkipWithError("an operation failed");
}

void BM_GetByGuid_Library(benchmark::State& state) {
  Console& console = Console::With(static_cast<size_t>(state.range(0)));
  if (!console.ok()) return state.SkipWithError("seeding failed");
  CLIENTTABLEREC rec;
  size_t i = 0;
  size_t failures = 0;
  for (auto _ : state) {
    if (!GetClientTableRecByGUID(console.guid(i++).c_str(), &rec)) ++failures;
    benchmark::DoNotOptimize(rec);
  }
  Report(state, failures);
}

void BM_GetByGuid_Baseline(benchmark::State& state) {
  Console& console = Console::With(static_cast<size_t>(state.range(0)));
  if (!console.ok()) return state.SkipWithError("seeding failed");
  DirectDb db(console.databasePath());
  CLIENTTABLEREC rec;
  CAINFO agent;
  OSINFO os;
  AVINFO av;
  GROUPDETAILS group;
  size_t i = 0;
  size_t failures = 0;
  for (auto _ : state) {
    const std::string& guid = console.guid(i++);
    bool ok = SelectBlob(db, clientdb::kStmtGetAgent, guid, &agent, sizeof(agent)) &&
              SelectGroup(db, agent.wGroupID, &group) &&
              SelectBlob(db, clientdb::kStmtGetAV, guid, &av, sizeof(av)) &&
              SelectBlob(db, clientdb::kStmtGetOS, guid, &os, sizeof(os));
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
  Report(state, failures);
}

// The add of a GUID that exists: the insert meets the key, then the update.
void BM_AddExisting_Library(benchmark::State& state) {
  Console& console = Console::With(static_cast<size_t>(state.range(0)));
  if (!console.ok()) return state.SkipWithError("seeding failed");
  CLIENTTABLEREC rec = RecordOf(0, 2);
  size_t i = 0;
  size_t failures = 0;
  for (auto _ : state) {
    const std::string& guid = console.guid(i++);
    std::memcpy(rec.caInfo.szClientGUID, guid.c_str(), guid.size() + 1);
    if (!AddClientTableRecByGUID(guid.c_str(), &rec)) ++failures;
  }
  Report(state, failures);
}

void BM_AddExisting_Baseline(benchmark::State& state) {
  Console& console = Console::With(static_cast<size_t>(state.range(0)));
  if (!console.ok()) return state.SkipWithError("seeding failed");
  DirectDb db(console.databasePath());
  CLIENTTABLEREC rec = RecordOf(0, 2);
  size_t i = 0;
  size_t failures = 0;
  for (auto _ : state) {
    const std::string& guid = console.guid(i++);
    std::memcpy(rec.caInfo.szClientGUID, guid.c_str(), guid.size() + 1);
    sqlite3_stmt* insert = db.Get(clientdb::kStmtInsertClient);
    clientdb::BindText(insert, clientdb::kParamGuid, guid);
    clientdb::BindRecord(insert, rec);
    clientdb::BindInt(insert, clientdb::kParamAttention, 0);
    clientdb::BindInt(insert, clientdb::kParamAgentValue, 0);
    const int rc = sqlite3_step(insert);
    Done(insert);
    if (rc != SQLITE_CONSTRAINT_PRIMARYKEY && rc != SQLITE_CONSTRAINT_UNIQUE) ++failures;
    sqlite3_stmt* update = db.Get(clientdb::kStmtUpdateClient);
    clientdb::BindText(update, clientdb::kParamGuid, guid);
    clientdb::BindRecord(update, rec);
    clientdb::BindInt(update, clientdb::kParamAttention, 0);
    if (sqlite3_step(update) != SQLITE_DONE || sqlite3_changes(db.handle()) != 1) ++failures;
    Done(update);
  }
  Report(state, failures);
}

// Library and baseline of one size run next to each other.
BENCHMARK(BM_GetByGuid_Library)->Arg(10000);
BENCHMARK(BM_GetByGuid_Baseline)->Arg(10000);
BENCHMARK(BM_AddExisting_Library)->Arg(10000);
BENCHMARK(BM_AddExisting_Baseline)->Arg(10000);
BENCHMARK(BM_GetByGuid_Library)->Arg(100000);
BENCHMARK(BM_GetByGuid_Baseline)->Arg(100000);
BENCHMARK(BM_AddExisting_Library)->Arg(100000);
BENCHMARK(BM_AddExisting_Baseline)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
