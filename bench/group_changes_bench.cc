// ChangeClientsGroupIDAndPolicyID moving 1,000 or 3,000 of 10,000 clients
// through libroster.so and libclientdb.so, against a baseline in the same run that
// issues the same SQLite statements on the same database file directly: the
// group's details, the group's clients, then per client its agent
// sub-record read and written back in one write transaction, synced as the
// library's durability setting says (bench/durability.h). The baseline compiles the database
// library's statement table and binding code in, so both sides run the same
// SQL with the same values. Each iteration moves the clients between two
// groups of the same policy, back and forth; the argument is the number of
// clients moved.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/records.h"
#include "bench/direct_db.h"
#include "bench/bench_root.h"
#include "bench/durability.h"
#include "console/clientdb/sqlite_bind.h"
#include "console/clientdb/statements.h"
#include "outside/clientdb.h"
#include "roster/roster.h"

namespace {

constexpr size_t kClients = 10000;
constexpr WORD kRestGroup = 1;
constexpr WORD kPolicy = 3;
constexpr DWORD kSeedBatch = 1000;

// Two groups that a set of clients moves between, spread over the table:
// 1,000 clients (every tenth) or 3,000 (three in every ten).
struct GroupPair {
  size_t moved;
  WORD a;
  WORD b;
  bool inA = true;
};

WORD FirstGroupOf(size_t index) {
  const size_t slot = index % 10;
  if (slot == 0) return 5;
  if (slot <= 3) return 15;
  return kRestGroup;
}

CLIENTTABLEREC RecordOf(size_t index) {
  CLIENTTABLEREC rec = ScrambledRecord(index, 1);
  rec.caInfo.wGroupID = FirstGroupOf(index);
  return rec;
}

bool AddGroup(WORD id, WORD policy) {
  GROUPDETAILS group;
  std::memset(&group, 0, sizeof(group));
  group.wGroupID = id;
  group.wPolicyID = policy;
  DWORD error = 0;
  return DBAddGroup(&group, &error) != 0;
}

// One console root for the run, under $TMPDIR (default /tmp); removed at exit.
class Console {
 public:
  static Console& Get() {
    static Console console;
    return console;
  }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  std::string databasePath() const { return root_.Database(); }
  bool ok() const { return ok_; }
  // The groups of `moved` clients: the one they are in now is from(pair).
  GroupPair& Pair(size_t moved) { return moved == pairs_[0].moved ? pairs_[0] : pairs_[1]; }
  static WORD from(const GroupPair& p) { return p.inA ? p.a : p.b; }
  static WORD to(const GroupPair& p) { return p.inA ? p.b : p.a; }

 private:
  Console() {
    ok_ = AddGroup(kRestGroup, 1);
    for (const GroupPair& p : pairs_) ok_ = ok_ && AddGroup(p.a, kPolicy) && AddGroup(p.b, kPolicy);
    std::vector<CLIENTTABLEREC> batch;
    DWORD error = 0;
    for (size_t i = 0; i < kClients && ok_; i += kSeedBatch) {
      batch.clear();
      for (size_t j = i; j < kClients && j < i + kSeedBatch; ++j) batch.push_back(RecordOf(j));
      ok_ = DBInsertClientRecords(batch.data(), static_cast<DWORD>(batch.size()), &error) != 0;
    }
    if (!ok_) std::fprintf(stderr, "seeding failed: %u\n", error);
  }

  BenchRoot root_{"group_bench", BenchRoot::Modules::kNone, {"viruslog", "webconsole"}};
  bool ok_ = false;
  GroupPair pairs_[2] = {{1000, 5, 7}, {3000, 15, 17}};
};

void Done(sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
}

// One client's agent sub-record read and written back with its new group.
bool MoveOne(DirectDb& db, std::string_view guid, WORD from, WORD to, bool policyChanged) {
  sqlite3_stmt* get = db.Get(clientdb::kStmtGetAgent);
  clientdb::BindText(get, clientdb::kParamGuid, guid);
  CAINFO info;
  bool ok = sqlite3_step(get) == SQLITE_ROW && clientdb::ReadBlob(get, 0, &info, sizeof(info)) == 0;
  Done(get);
  if (!ok) return false;
  if (info.wGroupID != from) return true;
  info.wGroupID = to;
  if (policyChanged) info.dwfOfflineTask = info.dwfOfflineTask | 0x8ull;
  sqlite3_stmt* set = db.Get(clientdb::kStmtSetAgent);
  clientdb::BindText(set, clientdb::kParamGuid, guid);
  clientdb::BindAgent(set, info);
  clientdb::BindInt(set, clientdb::kParamAgentValue, 0);
  ok = sqlite3_step(set) == SQLITE_DONE && sqlite3_changes(db.handle()) == 1;
  Done(set);
  return ok;
}

// The same move, statement by statement.
bool MoveDirectly(DirectDb& db, WORD from, WORD to, WORD policy) {
  sqlite3_stmt* group = db.Get(clientdb::kStmtGetGroup);
  clientdb::BindInt(group, 1, from);
  GROUPDETAILS details;
  bool ok = sqlite3_step(group) == SQLITE_ROW &&
            clientdb::ReadBlob(group, 0, &details, sizeof(details)) == 0;
  Done(group);
  if (!ok) return false;
  const bool policyChanged = details.wPolicyID != policy;

  std::vector<CLIENTTABLEREC> clients;
  sqlite3_stmt* query = db.Get(clientdb::kStmtClientsByGroup);
  clientdb::BindInt(query, 1, from);
  while (sqlite3_step(query) == SQLITE_ROW) {
    clients.emplace_back();
    if (clientdb::ReadRecord(query, 0, &clients.back()) != 0) ok = false;
  }
  Done(query);
  if (!ok || clients.empty()) return false;

  // Each client read and written back in one write transaction, as the
  // library must so that a concurrent merge loses nothing.
  for (const CLIENTTABLEREC& rec : clients) {
    const std::string_view guid(rec.caInfo.szClientGUID);
    if (!db.Exec("BEGIN IMMEDIATE")) return false;
    ok = MoveOne(db, guid, from, to, policyChanged);
    if (!db.Exec(ok ? "COMMIT" : "ROLLBACK") || !ok) return false;
  }
  return true;
}

void Report(benchmark::State& state, size_t failures) {
  state.counters["failures"] = static_cast<double>(failures);
  state.counters["clients/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
  if (failures != 0) state.SkipWithError("a move failed");
}

void BM_MoveGroup_Library(benchmark::State& state) {
  Console& console = Console::Get();
  if (!console.ok()) return state.SkipWithError("seeding failed");
  GroupPair& pair = console.Pair(static_cast<size_t>(state.range(0)));
  size_t failures = 0;
  for (auto _ : state) {
    if (!ChangeClientsGroupIDAndPolicyID(Console::from(pair), Console::to(pair), kPolicy)) {
      ++failures;
    }
    pair.inA = !pair.inA;
  }
  Report(state, failures);
}

void BM_MoveGroup_Baseline(benchmark::State& state) {
  Console& console = Console::Get();
  if (!console.ok()) return state.SkipWithError("seeding failed");
  DirectDb db(console.databasePath());
  GroupPair& pair = console.Pair(static_cast<size_t>(state.range(0)));
  size_t failures = 0;
  for (auto _ : state) {
    if (!MoveDirectly(db, Console::from(pair), Console::to(pair), kPolicy)) ++failures;
    pair.inA = !pair.inA;
  }
  Report(state, failures);
}

BENCHMARK(BM_MoveGroup_Library)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveGroup_Baseline)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveGroup_Library)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveGroup_Baseline)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
