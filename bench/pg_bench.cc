// The PostgreSQL backend against the same statements issued directly with
// libpq, in the same run: merges per second in 1 and 4 processes (10,000
// clients), GetClientTableSummary over 10,000 and 100,000 clients, and a
// walk of 100,000 clients in ranges that follow on, with the positions'
// change count in 1, 16 or 256 rows (one per session that changed
// clients since the last session began). The
// server is ROSTER_BENCH_POSTGRES (else ROSTER_TEST_POSTGRES; see
// scripts/test-postgres.sh); each size gets a schema of its own, dropped at
// exit. No server: every benchmark skips.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/processes.h"
#include "console/clientdb/pg_bind.h"
#include "console/clientdb/pg_connection.h"
#include "console/clientdb/pg_statements.h"
#include "console/clientdb/pg_text.h"
#include "outside/clientdb.h"
#include "roster/roster.h"

namespace {

using clientdb::kPgStatements;
using clientdb::PgStmtId;

// In a full run the merges and the 10,000-client summaries share one console, since Console::With
// keeps one per size. Those summaries therefore read records that the merges have already
// rewritten.
constexpr size_t kMergeClients = 10000;
constexpr DWORD kSeedBatch = 1000;
constexpr DWORD kThresholdHours = 24;
// With 4 processes one iteration is 4 * 250 = 1,000 merges, and SetRate must be given that
// product.
constexpr int kMergesPerProcess = 250;
constexpr WORD kGroup = 1;

std::string Server() {
  // The first name that is set wins. A variable that is set but empty counts as unset, so the
  // empty result means that no server was named, which Console::With tests for.
  for (const char* name : {"ROSTER_BENCH_POSTGRES", "ROSTER_TEST_POSTGRES"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

std::string GuidOf(size_t i) {
  char text[64];
  // The remainder keeps the number within its eight digits, so the text has the same length for
  // every client: client 42 becomes {BENCH-00000042-0000-0000-000000000000}.
  std::snprintf(text, sizeof(text), "{BENCH-%08u-0000-0000-000000000000}",
                static_cast<unsigned>(i % 100000000));
  return text;
}

void PutText(void* field, const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  // Copies the terminator too. No length is checked here, so the field must have room for the text
  // and its final zero.
  std::memcpy(field, text, (n + 1) * sizeof(char16_t));
}

// Client i's report number k (as bench/merge_bench.cc): every second client
// connected, the reports of one client differing in their time and an agent
// value.
CLIENTTABLEREC Report(size_t i, uint32_t k) {
  CLIENTTABLEREC r;
  // Clearing the whole record, padding included, means that two reports of one client differ only
  // in the day, the minute and the agent value set below.
  std::memset(static_cast<void*>(&r), 0, sizeof(r));
  const std::string guid = GuidOf(i);
  std::memcpy(r.caInfo.szClientGUID, guid.c_str(), guid.size() + 1);
  PutText(r.caInfo.wszComputerName, u"bench-pc");
  PutText(r.caInfo.wszDomainName, u"BENCH");
  PutText(r.osInfo.wszOSVersion, u"Bench OS 10");
  PutText(r.avInfo.wszProductName, u"Product");
  r.caInfo.dwIPAddress = static_cast<DWORD>(0x0A000000 + i);
  r.caInfo.dwClientType = CT_AV_CLIENT;
  r.caInfo.dwStatus = i % 2 == 0 ? 0x2 : 0x0;
  r.caInfo.wGroupID = kGroup;
  r.caInfo.wPolicyID = kGroup;
  // Clients 9, 19, 29 and so on lack the flag, which leaves 9,000 of 10,000 for Scan to count as
  // protected.
  r.avInfo.wAVFlags = i % 10 == 9 ? 0 : AV_FLAG_PRODUCT_PRESENT;
  SYSTEMTIME& t = r.caInfo.stLastConnection.st;
  t.wYear = 2024;
  t.wMonth = 6;
  // The day stays within 1 to 28 and the minute within 0 to 59, so every k gives a valid time. For
  // k = 1000 it is day 21, 12:40, and for 1001 day 22, 12:41. The time repeats after 420 reports,
  // but the agent value does not, so consecutive reports always differ.
  t.wDay = 1 + k % 28;
  t.wHour = 12;
  t.wMinute = static_cast<WORD>(k % 60);
  r.caInfo.dwAgentValueA = k;
  return r;
}

// A console root whose configuration names the server and a schema of its
// own, seeded with `clients` clients once for the run.
class Console {
 public:
  // Returns null both when no server is named and when seeding failed, and the callers skip with
  // one message for either. A console is built at the first request for its size. Activate runs on
  // every call because the root is chosen by a process-wide environment variable, which a console
  // of another size may have set since.
  static Console* With(size_t clients) {
    static std::map<size_t, std::unique_ptr<Console>> consoles;
    if (Server().empty()) return nullptr;
    auto& slot = consoles[clients];
    // A console that failed to seed keeps its slot, so later benchmarks of that size skip at once
    // instead of seeding again.
    if (!slot) slot.reset(new Console(clients));
    slot->Activate();
    return slot->ok_ ? slot.get() : nullptr;
  }
  // Runs when the static map in With is destroyed at normal exit. A forked child that ran it would
  // drop the schema its parent still uses, so children must leave without static destructors.
  ~Console() {
    PGconn* admin = PQconnectdb(Server().c_str());
    PQclear(PQexec(
        admin, ("SET client_min_messages = warning; DROP SCHEMA IF EXISTS " + schema_ + " CASCADE")
                   .c_str()));
    PQfinish(admin);
    std::error_code ignored;
    // The error_code overload reports failure through its argument, so an unremovable folder does
    // not throw out of the destructor.
    std::filesystem::remove_all(root_, ignored);
  }
  const std::string& conninfo() const { return conninfo_; }
  size_t clients() const { return clients_; }

 private:
  explicit Console(size_t clients) : clients_(clients) {
    // mkdtemp writes the folder's final name over the X characters, so this must be a writable
    // array and not a pointer to a literal.
    char folder[] = "/tmp/pg_bench.XXXXXX";
    root_ = std::string(mkdtemp(folder)) + "/";
    for (const char* sub : {"config", "viruslog", "webconsole"}) mkdir((root_ + sub).c_str(), 0755);
    // The process ID keeps simultaneous runs on one host apart, and the size keeps the consoles of
    // one run apart: process 4711 with 10,000 clients gets roster_bench_4711_10000. Only
    // lower-case letters, digits and underscores occur, so the name can go into SQL unquoted.
    schema_ = "roster_bench_" + std::to_string(getpid()) + "_" + std::to_string(clients);
    // The option sets the search path as the session starts, so unqualified table names resolve to
    // this schema for the library and for Direct alike. It is appended as another keyword, so the
    // server must be given in libpq's keyword=value form and not as a URI.
    conninfo_ = Server() + " options='-csearch_path=" + schema_ + "'";
    PGconn* admin = PQconnectdb(Server().c_str());
    // The drop comes first because a run that ended early may have left a schema under a reused
    // process ID.
    PQclear(PQexec(
        admin,
        ("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE; CREATE SCHEMA " + schema_).c_str()));
    PQfinish(admin);
    FILE* file = std::fopen((root_ + "config/clientdb-postgres.conf").c_str(), "w");
    std::fprintf(file, "%s\n", conninfo_.c_str());
    std::fclose(file);
    // The configuration file must be written and the root activated before DBAddGroup, the first
    // library call here.
    Activate();
    GROUPDETAILS group;
    std::memset(&group, 0, sizeof(group));
    group.wGroupID = kGroup;
    group.wPolicyID = kGroup;
    DWORD error = 0;
    // The group goes in before the clients, whose records name it. MergeOne also needs it, as its
    // group lookup must find exactly one row.
    ok_ = DBAddGroup(&group, &error) != 0;
    std::vector<CLIENTTABLEREC> batch;
    // Stops at the first batch that fails. The inner loop also ends at the client count, so 2,500
    // clients would go in as 1,000, 1,000 and 500.
    for (size_t i = 0; i < clients && ok_; i += kSeedBatch) {
      batch.clear();
      for (size_t j = i; j < clients && j < i + kSeedBatch; ++j) batch.push_back(Report(j, 0));
      ok_ = DBInsertClientRecords(batch.data(), static_cast<DWORD>(batch.size()), &error) != 0;
    }
    if (!ok_) std::fprintf(stderr, "seeding %zu clients failed: %u\n", clients, error);
  }
  void Activate() const {
    setenv("ROSTER_CONSOLE_ROOT", root_.c_str(), 1);
    unsetenv("ROSTER_TRACE_FILE");
  }

  size_t clients_;
  std::string root_;
  std::string schema_;
  std::string conninfo_;
  bool ok_ = false;
};

// The server opened as the library opens it, with the library's statements.
class Direct {
 public:
  explicit Direct(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {}
  ~Direct() { PQfinish(conn_); }
  Direct(const Direct&) = delete;
  Direct& operator=(const Direct&) = delete;

  // Prepares a statement on its first use on this connection and only executes it afterwards, so
  // the first call costs an extra round trip. The caller owns the result and must clear it,
  // directly or through Ok.
  PGresult* Run(PgStmtId id, const clientdb::PgParams& params) {
    const std::string name = "direct" + std::to_string(id);
    const int count = static_cast<int>(std::strlen(kPgStatements[id].params));
    if (!prepared_[id]) {
      Oid types[clientdb::PgParams::kMax];
      // The params string has one letter per parameter. 17 and 20 are PostgreSQL's type OIDs for
      // bytea and int8, so 'b' is bound as bytes and any other letter as a 64-bit integer.
      for (int i = 0; i < count; ++i) types[i] = kPgStatements[id].params[i] == 'b' ? 17 : 20;
      // The result of preparing is not looked at here. If it failed, the execution below fails as
      // well and its status tells the caller.
      PQclear(PQprepare(conn_, name.c_str(), kPgStatements[id].sql, count, types));
      prepared_[id] = true;
    }
    // The final 1 asks for binary results. Blob, Scan and the range walk depend on it, as they
    // copy column bytes straight into structs.
    return PQexecPrepared(conn_, name.c_str(), count, params.values(), params.lengths(),
                          params.formats(), 1);
  }
  PGconn* conn() const { return conn_; }
  // Consumes the result, which must not be used afterwards. A query that returns no rows still
  // counts as a success.
  bool Ok(PGresult* result) {
    const ExecStatusType status = PQresultStatus(result);
    PQclear(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  }
  bool Blob(PgStmtId id, const clientdb::PgParams& params, void* out, size_t size) {
    PGresult* result = Run(id, params);
    // The row count is tested before the length is read, and the length must match the struct
    // exactly. Otherwise the copy would read past the column or leave part of the struct unset. On
    // failure `out` is left unchanged.
    const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1 &&
                    static_cast<size_t>(PQgetlength(result, 0, 0)) == size;
    if (ok) std::memcpy(out, PQgetvalue(result, 0, 0), size);
    PQclear(result);
    return ok;
  }

  // What the library's merge sends in its bracket: the client's lock, its
  // three sub-records locked, its group, the whole record written back.
  bool MergeOne(const std::string& guid, const CLIENTTABLEREC& now) {
    const std::string key = clientdb::PgGuidKey(guid);
    clientdb::PgParams none;
    clientdb::PgParams byKey;
    byKey.Bytes(1, key);
    clientdb::PgParams lock;
    // The mask leaves a value from 0 to 4294967295. Two clients whose hashes share those low 32
    // bits get the same lock number.
    lock.Int(1, static_cast<int64_t>(std::hash<std::string>()(key) & 0xFFFFFFFF));
    CLIENTTABLEREC rec;
    GROUPDETAILS details;
    bool ok = Ok(Run(clientdb::kPgBegin, none)) && Ok(Run(clientdb::kPgLockKey, lock)) &&
              Blob(clientdb::kPgGetAgentLocked, byKey, &rec.caInfo, sizeof(CAINFO));
    clientdb::PgParams group;
    // The group ID comes from the agent record just read under lock, so this lookup cannot move
    // ahead of it.
    group.Int(1, rec.caInfo.wGroupID);
    ok = ok && Blob(clientdb::kPgGetGroup, group, &details, sizeof(details)) &&
         Blob(clientdb::kPgGetAVLocked, byKey, &rec.avInfo, sizeof(AVINFO)) &&
         Blob(clientdb::kPgGetOSLocked, byKey, &rec.osInfo, sizeof(OSINFO));
    if (ok) {
      // Only the fields that vary between reports are taken over. The rest of the record goes back
      // as it was stored.
      rec.caInfo.stLastConnection = now.caInfo.stLastConnection;
      rec.caInfo.dwAgentValueA = now.caInfo.dwAgentValueA;
      clientdb::PgClientValues values(key);
      values.Record(rec);
      values.params().Int(clientdb::kPgAttention, 0);
      ok = Ok(Run(clientdb::kPgUpdateClient, values.params()));
    }
    // A failed step still ends the transaction, so the connection can be used for the next merge.
    // The trailing `&& ok` makes a rolled-back merge return false even though the rollback itself
    // succeeded.
    return Ok(Run(ok ? clientdb::kPgCommit : clientdb::kPgRollback, none)) && ok;
  }

  // The summary's four statements, every row read whole into one record.
  DWORD Scan(PgStmtId id, int64_t value, DWORD* protectedClients) {
    clientdb::PgParams params;
    params.Int(1, value);
    PGresult* result = Run(id, params);
    CLIENTTABLEREC rec;
    auto* bytes = reinterpret_cast<uint8_t*>(&rec);
    const int rows = PQntuples(result);
    for (int row = 0; row < rows; ++row) {
      std::memcpy(bytes + offsetof(CLIENTTABLEREC, caInfo), PQgetvalue(result, row, 0),
                  sizeof(CAINFO));
      std::memcpy(bytes + offsetof(CLIENTTABLEREC, osInfo), PQgetvalue(result, row, 1),
                  sizeof(OSINFO));
      std::memcpy(bytes + offsetof(CLIENTTABLEREC, avInfo), PQgetvalue(result, row, 2),
                  sizeof(AVINFO));
      // Most of the copied bytes are never read, so without this the compiler could drop the
      // copies that the baseline is meant to time.
      benchmark::DoNotOptimize(rec);
      if (protectedClients != nullptr && (rec.avInfo.wAVFlags & AV_FLAG_PRODUCT_PRESENT) != 0) {
        ++*protectedClients;
      }
    }
    PQclear(result);
    return static_cast<DWORD>(rows);
  }
  // Returns the rows of the two connection scans, which the benchmark compares with the number of
  // clients: at 10,000 the alternating status splits them 5,000 and 5,000. The scan by type is
  // done for its cost and adds nothing to the sum. The count statement is only checked for giving
  // one row.
  DWORD RawSummary() {
    clientdb::PgParams none;
    PGresult* count = Run(clientdb::kPgCountClients, none);
    const DWORD total = PQntuples(count) == 1 ? 1 : 0;
    PQclear(count);
    DWORD protectedClients = 0;
    DWORD rows = Scan(clientdb::kPgClientsByConnection, 1, nullptr);
    rows += Scan(clientdb::kPgClientsByConnection, 0, nullptr);
    Scan(clientdb::kPgClientsByType, CT_AV_CLIENT, &protectedClients);
    return total != 0 ? rows : 0;
  }

 private:
  PGconn* conn_;
  std::map<int, bool> prepared_;
};

// The last report number written for each client by the single-process merges, shared by library
// and baseline. It outlives one benchmark call, so repeated calls go on with new numbers. If the
// baseline writes report 1 for a client, the library next merges from 1 to 2.
std::vector<uint32_t>& Generation() {
  static std::vector<uint32_t> generation(kMergeClients, 0);
  return generation;
}

bool LibraryMerge(size_t i, uint32_t k) {
  const CLIENTTABLEREC old = Report(i, k);
  const CLIENTTABLEREC now = Report(i, k + 1);
  DWORD error = 0;
  return MergeAndUpdateClientRecordEx(old.caInfo.szClientGUID, &old, &now, 0, &error) != 0;
}

bool InProcesses(int processes, uint32_t round,
                 const std::function<bool(size_t, uint32_t)>& merge) {
  return MergeInProcesses(processes, kMergesPerProcess, kMergeClients,
                          [&](size_t client) { return merge(client, round); });
}

void SetRate(benchmark::State& state, double merges) {
  state.counters["merges/s"] = benchmark::Counter(merges, benchmark::Counter::kIsRate);
}

void BM_Pg_Merge_Library(benchmark::State& state) {
  if (Console::With(kMergeClients) == nullptr) return state.SkipWithError("no PostgreSQL server");
  const int processes = static_cast<int>(state.range(0));
  size_t i = 0;
  // Rises by 2 before use because LibraryMerge takes k and k + 1: the first iteration merges from
  // 1002 to 1003, the next from 1004 to 1005. The baseline starts at 1001 and writes its round
  // directly, so it too writes 1003, then 1005.
  uint32_t round = 1000;
  for (auto _ : state) {
    bool ok = false;
    if (processes == 1) {
      // The old value is passed as the report the client already has, and the counter then stands
      // at the one just merged. The baseline increments first because it needs only the new
      // report.
      ok = LibraryMerge(i, Generation()[i]++);
      i = (i + 1) % kMergeClients;
    } else {
      ok = InProcesses(processes, round += 2, LibraryMerge);
    }
    if (!ok) return state.SkipWithError("a merge failed");
  }
  SetRate(state, static_cast<double>(state.iterations()) *
                     (processes == 1 ? 1 : processes * kMergesPerProcess));
}

void BM_Pg_Merge_Baseline(benchmark::State& state) {
  Console* console = Console::With(kMergeClients);
  if (console == nullptr) return state.SkipWithError("no PostgreSQL server");
  const int processes = static_cast<int>(state.range(0));
  const std::string conninfo = console->conninfo();
  Direct direct(conninfo);
  size_t i = 0;
  uint32_t round = 1001;
  for (auto _ : state) {
    bool ok = false;
    if (processes == 1) {
      ok = direct.MergeOne(GuidOf(i), Report(i, ++Generation()[i]));
      i = (i + 1) % kMergeClients;
    } else {
      ok = InProcesses(processes, round += 2, [&](size_t client, uint32_t k) {
        // A libpq connection must not be shared across a fork, so each process opens its own at
        // its first merge here and does not touch `direct`. It is never deleted and lasts as long
        // as the process.
        static Direct* own = new Direct(conninfo);  // this process's connection
        return own->MergeOne(GuidOf(client), Report(client, k));
      });
    }
    if (!ok) return state.SkipWithError("a direct merge failed");
  }
  SetRate(state, static_cast<double>(state.iterations()) *
                     (processes == 1 ? 1 : processes * kMergesPerProcess));
}

void BM_Pg_Summary_Library(benchmark::State& state) {
  if (Console::With(static_cast<size_t>(state.range(0))) == nullptr) {
    return state.SkipWithError("no PostgreSQL server");
  }
  for (auto _ : state) {
    // Zeroed first and released before the result is tested, so the release runs on the failing
    // path as well.
    CLIENTTABLESUMMARY s{};
    const bool ok = GetClientTableSummary(&s, kThresholdHours) == 1;
    ReleaseClientTableSummary(&s);
    if (!ok) return state.SkipWithError("a summary failed");
  }
}

void BM_Pg_Summary_Baseline(benchmark::State& state) {
  Console* console = Console::With(static_cast<size_t>(state.range(0)));
  if (console == nullptr) return state.SkipWithError("no PostgreSQL server");
  Direct direct(console->conninfo());
  for (auto _ : state) {
    if (direct.RawSummary() != console->clients()) return state.SkipWithError("a scan failed");
  }
}

constexpr size_t kWalkClients = 100000;
// Divides the 100,000 clients evenly into 2,000 pages, so every range in the library walk is full
// and any other count is a failure.
constexpr DWORD kWalkPage = 50;

// The change count in `rows` rows besides the session's own, keyed by
// process IDs no session has (folded only when a session begins, and this
// run's sessions have begun).
bool SetChangeRows(const std::string& conninfo, int64_t rows) {
  Direct admin(conninfo);
  // Deleting first removes the rows of the previous argument: for 16, exactly the IDs -1 to -16
  // remain. PQexec runs both statements as one transaction and returns the last result, or the
  // error that stopped it.
  PGresult* result = PQexec(admin.conn(), ("DELETE FROM clients_changes WHERE pid < 0; "
                                           "INSERT INTO clients_changes SELECT -s, 1 FROM "
                                           "generate_series(1, " +
                                           std::to_string(rows) + ") s")
                                              .c_str());
  return admin.Ok(result);
}

void BM_Pg_RangeWalk_Library(benchmark::State& state) {
  Console* console = Console::With(kWalkClients);
  if (console == nullptr) return state.SkipWithError("no PostgreSQL server");
  DWORD first = 0;
  CLIENTTABLEREC* list = nullptr;
  DWORD count = 0;
  DWORD error = 0;
  // The library's session is open before the rows are put in.
  if (!DBGetClientRecordRange(0, 0, &list, &count, &error)) {
    return state.SkipWithError("a range failed");
  }
  DBFreeClientTableRecords(list);
  if (!SetChangeRows(console->conninfo(), state.range(0))) {
    return state.SkipWithError("the change count rows");
  }
  for (auto _ : state) {
    if (!DBGetClientRecordRange(first, first + kWalkPage - 1, &list, &count, &error) ||
        count != kWalkPage) {
      return state.SkipWithError("a range failed");
    }
    DBFreeClientTableRecords(list);
    // Both ends of a range are inclusive: 0 to 49, then 50 to 99, up to 99950 to 99999, after
    // which this wraps to 0.
    first = (first + kWalkPage) % kWalkClients;
  }
}

// The statement that a range following on sends, its records copied out.
void BM_Pg_RangeWalk_Baseline(benchmark::State& state) {
  Console* console = Console::With(kWalkClients);
  if (console == nullptr) return state.SkipWithError("no PostgreSQL server");
  if (!SetChangeRows(console->conninfo(), state.range(0))) {
    return state.SkipWithError("the change count rows");
  }
  Direct direct(console->conninfo());
  int64_t after = 0;
  std::vector<CLIENTTABLEREC> page(kWalkPage);
  for (auto _ : state) {
    clientdb::PgParams params;
    params.Int(1, 0);
    params.Int(2, kWalkPage);
    // The position is carried by the last record's sequence number, not by an offset. It is 0 at
    // the start of a walk.
    params.Int(3, after);
    PGresult* result = direct.Run(clientdb::kPgClientRangeAfter, params);
    const int rows = PQntuples(result);
    for (int row = 0; row < rows; ++row) {
      auto* bytes = reinterpret_cast<uint8_t*>(&page[row]);
      std::memcpy(bytes + offsetof(CLIENTTABLEREC, caInfo), PQgetvalue(result, row, 0),
                  sizeof(CAINFO));
      std::memcpy(bytes + offsetof(CLIENTTABLEREC, osInfo), PQgetvalue(result, row, 1),
                  sizeof(OSINFO));
      std::memcpy(bytes + offsetof(CLIENTTABLEREC, avInfo), PQgetvalue(result, row, 2),
                  sizeof(AVINFO));
    }
    benchmark::DoNotOptimize(page.data());
    const bool last = rows < static_cast<int>(kWalkPage);
    if (rows > 0) {
      const char* seq = PQgetvalue(result, rows - 1, 3);
      uint64_t value = 0;
      // Binary int8 arrives with its high byte first, so final bytes 01 02 after six zeros give
      // 258. `seq` points into the result, so this must finish before PQclear.
      for (int b = 0; b < 8; ++b) value = (value << 8) | static_cast<uint8_t>(seq[b]);
      after = static_cast<int64_t>(value);
    }
    PQclear(result);
    // No rows at the very start means failure, since the seeded table is not empty. No rows later
    // on is the normal end of a walk.
    if (rows == 0 && after == 0) return state.SkipWithError("a range failed");
    // The 2,000th page is still full, so the walk learns of its end from one more, empty page and
    // then starts over: 2,001 statements for 100,000 clients.
    if (last) after = 0;
  }
}

// Library and baseline of one kind run next to each other.
BENCHMARK(BM_Pg_Merge_Baseline)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_Pg_Merge_Library)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
// Merges in other processes use CPU time that this process's clock does not count, so iterations
// and the rate are based on wall time.
BENCHMARK(BM_Pg_Merge_Baseline)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pg_Merge_Library)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pg_Summary_Baseline)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pg_Summary_Library)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pg_Summary_Baseline)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pg_Summary_Library)->Arg(100000)->Unit(benchmark::kMillisecond);
// Each argument is a run of its own that first replaces the change count rows, so the sizes do not
// add up.
BENCHMARK(BM_Pg_RangeWalk_Baseline)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pg_RangeWalk_Library)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
