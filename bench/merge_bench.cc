// A client's periodic report merged into its stored record, on 10,000 and
// 100,000 clients in the real client database, against a baseline that
// issues the same reads (agent, group, AV, OS) and the same write (the whole
// record with its derived columns) directly in SQLite, in the same run; and
// a report that changes the client's OS, which moves the client between the
// per-OS figures and refreshes two OS texts, against the plain merge. Tracing
// goes to the real trace log library with no file set.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_root.h"
#include "bench/durability.h"
#include "bench/processes.h"
#include "outside/clientdb.h"
#include "roster/roster.h"

namespace {

constexpr WORD kGroup = 1;
constexpr WORD kPolicy = 10;

std::string Guid(size_t i) {
  char text[64];  // 39 characters for every index used
  std::snprintf(text, sizeof(text), "{BENCH-%08zu-0000-0000-000000000000}", i);
  return text;
}

void PutText(void* field, const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  std::memcpy(field, text, (n + 1) * sizeof(char16_t));
}

constexpr const char16_t* kOsTexts[] = {u"Bench OS 10", u"Bench OS 11"};

// Client i's report number `k`: the reports of one client differ in their
// connection time and one agent value, as a periodic report does; with
// `osChanges`, every report also names the other OS.
CLIENTTABLEREC Report(size_t i, uint32_t k, bool osChanges = false) {
  CLIENTTABLEREC r;
  std::memset(static_cast<void*>(&r), 0, sizeof(r));
  const std::string guid = Guid(i);
  std::memcpy(r.caInfo.szClientGUID, guid.c_str(), guid.size() + 1);
  PutText(r.caInfo.wszComputerName, u"bench-pc");
  PutText(r.caInfo.wszDomainName, u"BENCH");
  PutText(r.caInfo.wszUserName, u"user");
  PutText(r.osInfo.wszOSVersion, kOsTexts[osChanges ? k % 2 : 0]);
  PutText(r.avInfo.wszProductName, u"Product");
  r.caInfo.dwIPAddress = static_cast<DWORD>(0x0A000000 + i);
  r.caInfo.dwClientType = CT_AV_CLIENT;
  r.caInfo.dwStatus = 0x2;
  r.caInfo.wGroupID = kGroup;
  r.caInfo.wPolicyID = kPolicy;
  r.avInfo.wAVFlags = AV_FLAG_PRODUCT_PRESENT;
  SYSTEMTIME& t = r.caInfo.stLastConnection.st;
  t.wYear = 2024;
  t.wMonth = 6;
  t.wDay = 1 + k % 28;
  t.wHour = 12;
  t.wMinute = static_cast<WORD>(k % 60);
  r.caInfo.dwAgentValueA = k;
  return r;
}

// A database per size, seeded once for the run: a group and the clients,
// each with its latest report number, shared by every benchmark of that
// size so that every merge sees a real change.
struct Seeded {
  BenchRoot root{"roster-merge-bench"};
  std::vector<uint32_t> generation;
};

Seeded& SeededWith(size_t clients) {
  static std::map<size_t, std::unique_ptr<Seeded>> seeded;
  std::unique_ptr<Seeded>& slot = seeded[clients];
  if (slot == nullptr) {
    slot = std::make_unique<Seeded>();
    GROUPDETAILS group;
    std::memset(&group, 0, sizeof(group));
    group.wGroupID = kGroup;
    group.wPolicyID = kPolicy;
    DWORD error = 0;
    if (!DBAddGroup(&group, &error)) std::abort();
    constexpr size_t kBatch = 10000;
    std::vector<CLIENTTABLEREC> recs;
    for (size_t first = 0; first < clients; first += kBatch) {
      recs.clear();
      for (size_t i = first; i < clients && i < first + kBatch; ++i) recs.push_back(Report(i, 0));
      if (!DBInsertClientRecords(recs.data(), static_cast<DWORD>(recs.size()), &error)) {
        std::abort();
      }
    }
    slot->generation.assign(clients, 0);
  }
  slot->root.Activate();
  return *slot;
}

void SetRate(benchmark::State& state) {
  state.counters["merges/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Merges client after client; with `osChanges` each report names the
// other OS (the stored OS flips at every merge of the client).
void RunMerges(benchmark::State& state, bool osChanges) {
  const size_t clients = static_cast<size_t>(state.range(0));
  Seeded& seeded = SeededWith(clients);
  size_t i = 0;
  for (auto _ : state) {
    const uint32_t k = seeded.generation[i]++;
    const CLIENTTABLEREC old = Report(i, k, osChanges);
    const CLIENTTABLEREC now = Report(i, k + 1, osChanges);
    DWORD error = 0;
    if (!MergeAndUpdateClientRecordEx(old.caInfo.szClientGUID, &old, &now, 0, &error)) {
      state.SkipWithError("merge failed");
      break;
    }
    i = (i + 1) % clients;
  }
  SetRate(state);
}

void BM_Merge(benchmark::State& state) { RunMerges(state, false); }
void BM_MergeChangingOs(benchmark::State& state) { RunMerges(state, true); }

// ---- baseline: the same statements, straight on SQLite ----

// The library's own statements (console/clientdb/statements.cc).
constexpr const char* kSelectAgent = "SELECT cainfo FROM clients WHERE guid = ?1";
constexpr const char* kSelectGroup = "SELECT details FROM groups WHERE group_id = ?1";
constexpr const char* kSelectAV = "SELECT avinfo FROM clients WHERE guid = ?1";
constexpr const char* kSelectOS = "SELECT osinfo FROM clients WHERE guid = ?1";
constexpr const char* kUpdate =
    "UPDATE clients SET computer_name = ?5, domain_name = ?6, client_type = ?7, status = ?8, "
    "connected = ?9, group_id = ?10, offline_task = ?11, last_connection = ?12, "
    "os_version = ?13, av_flags = ?14, av_flags_a = ?15, attention = coalesce(?16, attention), "
    "name_order = ?18, last_update = ?19, new_viruses = ?20, prev_viruses = ?21, "
    "cainfo = ?2, osinfo = ?3, avinfo = ?4 WHERE guid = ?1";

class Direct {
 public:
  explicit Direct(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
      std::abort();
    }
    sqlite3_busy_timeout(db_, 10000);
    sqlite3_exec(db_, BaselineConnectionPragmas(), nullptr, nullptr, nullptr);
    TuneAsLibclientdb(db_);
    for (auto [stmt, sql] : {std::pair{&agent_, kSelectAgent},
                             {&group_, kSelectGroup},
                             {&av_, kSelectAV},
                             {&os_, kSelectOS},
                             {&update_, kUpdate}}) {
      if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr) != SQLITE_OK) {
        std::abort();
      }
    }
  }
  ~Direct() {
    for (sqlite3_stmt* s : {agent_, group_, av_, os_, update_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }

  bool MergeOneInTransaction(const std::string& guid, const CLIENTTABLEREC& now) {
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    const bool ok = MergeOne(guid, now);
    return sqlite3_exec(db_, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK &&
           ok;
  }

  // Fetch as the GUID-keyed read does, change what the report changed,
  // write the whole record back.
  bool MergeOne(const std::string& guid, const CLIENTTABLEREC& now) {
    CLIENTTABLEREC rec;
    GROUPDETAILS details;
    if (!ReadBlob(agent_, guid, -1, &rec.caInfo, sizeof(CAINFO))) return false;
    if (!ReadBlob(group_, {}, rec.caInfo.wGroupID, &details, sizeof(details))) return false;
    rec.caInfo.wPolicyID = details.wPolicyID;
    if (!ReadBlob(av_, guid, -1, &rec.avInfo, sizeof(AVINFO))) return false;
    if (!ReadBlob(os_, guid, -1, &rec.osInfo, sizeof(OSINFO))) return false;
    rec.caInfo.stLastConnection = now.caInfo.stLastConnection;
    rec.caInfo.dwAgentValueA = now.caInfo.dwAgentValueA;
    return Write(guid, rec);
  }

 private:
  // A text field of the record: its bytes and its length in bytes.
  static const uint8_t* Field(const CLIENTTABLEREC& rec, size_t offset) {
    return reinterpret_cast<const uint8_t*>(&rec) + offset;
  }
  static int TextBytes(const uint8_t* field) {
    size_t n = 0;
    while (n < CLIENT_NAME_CCH && (field[2 * n] != 0 || field[2 * n + 1] != 0)) ++n;
    return static_cast<int>(2 * n);
  }
  static void BindText16(sqlite3_stmt* s, int index, const CLIENTTABLEREC& rec, size_t offset) {
    const uint8_t* field = Field(rec, offset);
    sqlite3_bind_text16(s, index, field, TextBytes(field), SQLITE_STATIC);
  }
  static int64_t Seconds(const SYSTEMTIME& t) {
    // Days from the civil date (proleptic Gregorian), as the store derives it.
    const int64_t y = t.wYear - (t.wMonth <= 2);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = (t.wMonth + 9) % 12;
    const int64_t doy = (153 * mp + 2) / 5 + t.wDay - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
  }

  // The name's natural-order key as the store keeps it: folded, each run of
  // digits as '0', two bytes of its length and its digits (ASCII names).
  static std::string NaturalKey(const uint8_t* field) {
    std::string key;
    for (size_t n = 0; n < CLIENT_NAME_CCH && (field[2 * n] != 0 || field[2 * n + 1] != 0);) {
      const char c = static_cast<char>(field[2 * n]);
      if (c < '0' || c > '9') {
        key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        ++n;
        continue;
      }
      std::string digits;
      for (; n < CLIENT_NAME_CCH && field[2 * n] >= '0' && field[2 * n] <= '9'; ++n) {
        if (!digits.empty() || field[2 * n] != '0')
          digits.push_back(static_cast<char>(field[2 * n]));
      }
      key += '0';
      key += static_cast<char>(digits.size() >> 8);
      key += static_cast<char>(digits.size() & 0xFF);
      key += digits;
    }
    return key;
  }

  // By GUID, or by group ID when `group` is not negative.
  bool ReadBlob(sqlite3_stmt* s, const std::string& guid, int64_t group, void* out, size_t size) {
    if (group >= 0) {
      sqlite3_bind_int64(s, 1, group);
    } else {
      sqlite3_bind_text64(s, 1, guid.data(), guid.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    bool ok =
        sqlite3_step(s) == SQLITE_ROW && static_cast<size_t>(sqlite3_column_bytes(s, 0)) == size;
    if (ok) std::memcpy(out, sqlite3_column_blob(s, 0), size);
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return ok;
  }

  bool Write(const std::string& guid, const CLIENTTABLEREC& rec) {
    sqlite3_stmt* s = update_;
    const CAINFO& a = rec.caInfo;
    sqlite3_bind_text64(s, 1, guid.data(), guid.size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_blob64(s, 2, &rec.caInfo, sizeof(CAINFO), SQLITE_STATIC);
    sqlite3_bind_blob64(s, 3, &rec.osInfo, sizeof(OSINFO), SQLITE_STATIC);
    sqlite3_bind_blob64(s, 4, &rec.avInfo, sizeof(AVINFO), SQLITE_STATIC);
    BindText16(s, 5, rec, offsetof(CLIENTTABLEREC, caInfo.wszComputerName));
    BindText16(s, 6, rec, offsetof(CLIENTTABLEREC, caInfo.wszDomainName));
    sqlite3_bind_int64(s, 7, a.dwClientType);
    sqlite3_bind_int64(s, 8, a.dwStatus);
    sqlite3_bind_int64(s, 9, (a.dwStatus & 0x2) != 0);
    sqlite3_bind_int64(s, 10, a.wGroupID);
    sqlite3_bind_int64(s, 11, static_cast<int64_t>(a.dwfOfflineTask));
    sqlite3_bind_int64(s, 12, Seconds(a.stLastConnection.st));
    BindText16(s, 13, rec, offsetof(CLIENTTABLEREC, osInfo.wszOSVersion));
    sqlite3_bind_int64(s, 14, rec.avInfo.wAVFlags);
    sqlite3_bind_int64(s, 15, rec.avInfo.dwAVFlagsA);
    sqlite3_bind_int64(s, 16, (a.dwStatus & 0xC) != 0);
    const std::string order =
        NaturalKey(Field(rec, offsetof(CLIENTTABLEREC, caInfo.wszComputerName)));
    sqlite3_bind_blob64(s, 18, order.data(), order.size(), SQLITE_STATIC);
    sqlite3_bind_int64(s, 19, Seconds(rec.avInfo.stLastUpdate.st));
    sqlite3_bind_int64(s, 20, rec.avInfo.dwNewVirusCount);
    sqlite3_bind_int64(s, 21, rec.avInfo.dwPrevVirusCount);
    const bool ok = sqlite3_step(s) == SQLITE_DONE && sqlite3_changes(db_) == 1;
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return ok;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* agent_ = nullptr;
  sqlite3_stmt* group_ = nullptr;
  sqlite3_stmt* av_ = nullptr;
  sqlite3_stmt* os_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
};

void BM_Baseline_Merge(benchmark::State& state) {
  const size_t clients = static_cast<size_t>(state.range(0));
  Seeded& seeded = SeededWith(clients);
  Direct direct(seeded.root.Database());
  size_t i = 0;
  for (auto _ : state) {
    const uint32_t k = seeded.generation[i]++;
    const CLIENTTABLEREC now = Report(i, k + 1);
    if (!direct.MergeOne(now.caInfo.szClientGUID, now)) {
      state.SkipWithError("direct merge failed");
      break;
    }
    i = (i + 1) % clients;
  }
  SetRate(state);
}

// ---- several processes, each merging clients of its own ----

constexpr int kMergesPerProcess = 1000;
constexpr size_t kProcessClients = 10000;

void RunInProcesses(benchmark::State& state, const std::function<bool(size_t, uint32_t)>& merge) {
  const int processes = static_cast<int>(state.range(0));
  Seeded& seeded = SeededWith(kProcessClients);
  uint32_t round = 1000000;  // above every single-process generation
  for (auto _ : state) {
    const uint32_t k = round++;
    if (!MergeInProcesses(processes, kMergesPerProcess, kProcessClients,
                          [&](size_t i) { return merge(i, k); })) {
      state.SkipWithError("a merge failed");
      break;
    }
  }
  (void)seeded;
  state.counters["merges/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * processes * kMergesPerProcess,
                         benchmark::Counter::kIsRate);
}

void BM_MergeProcesses(benchmark::State& state) {
  RunInProcesses(state, [](size_t i, uint32_t k) {
    const CLIENTTABLEREC old = Report(i, k);
    const CLIENTTABLEREC now = Report(i, k + 1);
    DWORD error = 0;
    return MergeAndUpdateClientRecordEx(old.caInfo.szClientGUID, &old, &now, 0, &error) != 0;
  });
}

// The raw statements as several processes must run them: each merge in
// one write transaction, as the library's bracket does.
void BM_Baseline_MergeProcesses(benchmark::State& state) {
  const std::string database = SeededWith(kProcessClients).root.Database();
  RunInProcesses(state, [&](size_t i, uint32_t k) {
    static Direct* direct = nullptr;  // one connection per child
    if (direct == nullptr) direct = new Direct(database);
    const CLIENTTABLEREC now = Report(i, k + 1);
    return direct->MergeOneInTransaction(now.caInfo.szClientGUID, now);
  });
}

// Alternated, so that neither side always runs on a warmer cache.
#define MERGE_BENCHMARKS(clients)                                                           \
  BENCHMARK(BM_Baseline_Merge)->Arg(clients)->Unit(benchmark::kMicrosecond)->MinTime(2.0);  \
  BENCHMARK(BM_Merge)->Arg(clients)->Unit(benchmark::kMicrosecond)->MinTime(2.0);           \
  BENCHMARK(BM_MergeChangingOs)->Arg(clients)->Unit(benchmark::kMicrosecond)->MinTime(2.0); \
  BENCHMARK(BM_Baseline_Merge)->Arg(clients)->Unit(benchmark::kMicrosecond)->MinTime(2.0);  \
  BENCHMARK(BM_Merge)->Arg(clients)->Unit(benchmark::kMicrosecond)->MinTime(2.0);           \
  BENCHMARK(BM_MergeChangingOs)->Arg(clients)->Unit(benchmark::kMicrosecond)->MinTime(2.0)

MERGE_BENCHMARKS(10000);
MERGE_BENCHMARKS(100000);
BENCHMARK(BM_Baseline_MergeProcesses)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MergeProcesses)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
