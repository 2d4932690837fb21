// rosterctl serve over 10,000 and 100,000 clients against a baseline in the
// same run: the library calls that an endpoint makes, called directly. The
// summary on an unchanged database is the server's shared one (computed
// once, then only the data version is read); the
// client page's shows that one page is read by its positions, not the table.
// A filtered or sorted list: the database's query beside reading every
// record and filtering and sorting them here, as the list was made before.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/records.h"
#include "bench/bench_root.h"
#include "outside/clientdb.h"
#include "roster/roster.h"
#include "tools/rosterctl/serve_server.h"

namespace {

constexpr DWORD kSeedBatch = 1000;
constexpr DWORD kThresholdHours = 72;
constexpr DWORD kPageSize = 50;
constexpr int64_t kAgesHours[] = {1, 30, 100, 200, 400};

// Every second client connected, all protected, last updates in every
// range; client 0 the console server.
CLIENTTABLEREC RecordOf(size_t index) {
  CLIENTTABLEREC rec{};
  std::snprintf(rec.caInfo.szClientGUID, sizeof rec.caInfo.szClientGUID,
                "{%08X-0000-4000-8000-%012X}", static_cast<unsigned>(index),
                static_cast<unsigned>(index * 31));
  char name[32];
  std::snprintf(name, sizeof name, "pc-%zu", index);
  for (size_t i = 0; i <= std::strlen(name); ++i) {
    rec.caInfo.wszComputerName[i] = static_cast<WCHAR>(name[i]);
  }
  rec.caInfo.dwIPAddress = 0x0A000000u + static_cast<DWORD>(index);
  rec.caInfo.dwClientType = index == 0 ? (CT_CONSOLE_SERVER | CT_AV_CLIENT) : CT_AV_CLIENT;
  rec.caInfo.dwStatus = index % 2 ? 0 : kDbStatusConnected;
  rec.caInfo.stLastConnection.st = StandardTimeAgo(static_cast<int64_t>(index % 500) * 3600);
  rec.avInfo.wAVFlags = 0x1;
  rec.avInfo.stLastUpdate.st = StandardTimeAgo(kAgesHours[index % 5] * 3600);
  return rec;
}

// A console root with `clients` clients and a dashboard on it, made once
// per size and kept for the run.
class Console {
 public:
  static Console& Of(size_t clients) {
    static std::map<size_t, std::unique_ptr<Console>> made;
    auto& slot = made[clients];
    if (!slot) slot.reset(new Console(clients));
    slot->Activate();
    return *slot;
  }
  ~Console() {
    dashboard_->Stop();
    thread_.join();
  }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  bool ok() const { return ok_; }
  httplib::Client& client() { return *client_; }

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
    rosterctl::serve::ServeOptions options;
    options.port = 0;
    dashboard_ = std::make_unique<rosterctl::serve::Dashboard>(options);
    const int port = dashboard_->Bind();
    thread_ = std::thread([this] { dashboard_->Run(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
    client_->set_read_timeout(std::chrono::seconds(120));
  }
  // The server's handlers read the console root from the environment.
  void Activate() const { root_.Activate(); }

  BenchRoot root_{"serve_bench", BenchRoot::Modules::kNone, {"viruslog", "webconsole"}};
  bool ok_ = false;
  std::unique_ptr<rosterctl::serve::Dashboard> dashboard_;
  std::thread thread_;
  std::unique_ptr<httplib::Client> client_;
};

void Get(benchmark::State& state, Console& console, const std::string& path) {
  const httplib::Result res = console.client().Get(path);
  if (!res || res->status != 200) state.SkipWithError(("GET " + path + " failed").c_str());
  benchmark::DoNotOptimize(res);
}

// What /api/summary calls.
void BM_LibrarySummary(benchmark::State& state) {
  Console& console = Console::Of(static_cast<size_t>(state.range(0)));
  if (!console.ok()) return state.SkipWithError("seeding failed");
  for (auto _ : state) {
    CLIENTTABLESUMMARY s{};
    if (!GetClientTableSummary(&s, kThresholdHours)) state.SkipWithError("summary failed");
    ReleaseClientTableSummary(&s);
    CLIENTTABLESUMMARYEX ex{};
    DWORD error = 0;
    GetClientTableSummaryEx(&ex, kThresholdHours, &error);
    benchmark::DoNotOptimize(ex);
  }
}

void BM_ApiSummary(benchmark::State& state) {
  Console& console = Console::Of(static_cast<size_t>(state.range(0)));
  if (!console.ok()) return state.SkipWithError("seeding failed");
  for (auto _ : state) Get(state, console, "/api/summary?hours=72");
}

// What /api/clients reads for one unfiltered page in the middle.
void BM_LibraryClientPage(benchmark::State& state) {
  Console& console = Console::Of(static_cast<size_t>(state.range(0)));
  if (!console.ok()) return state.SkipWithError("seeding failed");
  const DWORD first = static_cast<DWORD>(state.range(0) / 2);
  for (auto _ : state) {
    DWORD count = 0;
    GetClientTableRecordCount(&count);
    CLIENTTABLEREC* list = nullptr;
    DWORD error = 0;
    DBGetClientRecordRange(first, first + kPageSize - 1, &list, &count, &error);
    DBFreeClientTableRecords(list);
  }
}

void BM_ApiClientPage(benchmark::State& state) {
  Console& console = Console::Of(static_cast<size_t>(state.range(0)));
  if (!console.ok()) return state.SkipWithError("seeding failed");
  const std::string path = "/api/clients?limit=" + std::to_string(kPageSize) +
                           "&offset=" + std::to_string(state.range(0) / 2);
  for (auto _ : state) Get(state, console, path);
}

// The two lists that were slow: the connected clients in the order added,
// and every client by name; and an order that no index serves. A page from
// the middle.
struct ListCase {
  const char* query;
  DWORD statusAny;
  DWORD sort;
  DWORD share;         // one client in this many matches
  DWORD ageFromHours;  // a signature-age bar's list: not up to date at the threshold and at
                       // least this old; 0: none
};
constexpr ListCase kListCases[] = {
    {"status=connected", kDbStatusConnected, CLIENTQUERY_SORT_POSITION, 2, 0},
    {"sort=name", 0, CLIENTQUERY_SORT_NAME, 1, 0},
    // An order without an index of its own.
    {"sort=lastConnection", 0, CLIENTQUERY_SORT_LAST_CONNECTION, 1, 0},
    // A chart's bar: a filter on a kept value without an index.
    {"updated=360plus&hours=72", 0, CLIENTQUERY_SORT_POSITION, 5, 360},
};

// The name as the natural order compares it: folded, each run of digits
// as its number padded to one width.
std::string NaturalName(const CLIENTTABLEREC& rec) {
  std::string name;
  std::string digits;
  const auto flush = [&] {
    const size_t zeros = digits.find_first_not_of('0');
    digits.erase(0, zeros == std::string::npos ? digits.size() : zeros);
    if (!digits.empty() || zeros != 0) name += std::string(24 - digits.size(), '0') + digits;
    digits.clear();
  };
  for (size_t i = 0; i < CLIENT_NAME_CCH && rec.caInfo.wszComputerName[i] != 0; ++i) {
    const WCHAR c = rec.caInfo.wszComputerName[i];
    if (c >= '0' && c <= '9') {
      digits.push_back(static_cast<char>(c));
      continue;
    }
    if (!digits.empty()) flush();
    name.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  if (!digits.empty()) flush();
  return name;
}

// Baseline: every record read, 512 at a time; the matches' keys and
// positions kept, sorted, and the page's records read by their positions.
void BM_ScanClientList(benchmark::State& state) {
  Console& console = Console::Of(static_cast<size_t>(state.range(0)));
  if (!console.ok()) return state.SkipWithError("seeding failed");
  const ListCase& c = kListCases[state.range(1)];
  for (auto _ : state) {
    std::vector<std::pair<std::string, DWORD>> keys;
    for (DWORD first = 0;; first += 512) {
      CLIENTTABLEREC* list = nullptr;
      DWORD count = 0;
      DWORD error = 0;
      DBGetClientRecordRange(first, first + 511, &list, &count, &error);
      for (DWORD i = 0; i < count; ++i) {
        if (c.statusAny && !(list[i].caInfo.dwStatus & c.statusAny)) continue;
        // The summary's own test of a record, as its bar counts.
        if (c.ageFromHours && (IsClientUpToDate(&list[i], kThresholdHours) == 1 ||
                               IsClientUpToDate(&list[i], c.ageFromHours - 1) == 1)) {
          continue;
        }
        const SYSTEMTIME st = list[i].caInfo.stLastConnection.st;
        char when[32];
        std::snprintf(when, sizeof when, "%05u%03u%03u%03u%03u%03u", st.wYear, st.wMonth, st.wDay,
                      st.wHour, st.wMinute, st.wSecond);
        keys.emplace_back(c.sort == CLIENTQUERY_SORT_NAME              ? NaturalName(list[i])
                          : c.sort == CLIENTQUERY_SORT_LAST_CONNECTION ? when
                                                                       : "",
                          first + i);
      }
      DBFreeClientTableRecords(list);
      if (count < 512) break;
    }
    std::sort(keys.begin(), keys.end());
    const size_t from = keys.size() / 2;
    for (size_t i = from; i < keys.size() && i < from + kPageSize; ++i) {
      CLIENTTABLEREC* list = nullptr;
      DWORD count = 0;
      DWORD error = 0;
      DBGetClientRecordRange(keys[i].second, keys[i].second, &list, &count, &error);
      DBFreeClientTableRecords(list);
    }
    benchmark::DoNotOptimize(keys.size());
  }
}

// What /api/clients calls for a filtered or sorted page.
void BM_LibraryClientQuery(benchmark::State& state) {
  Console& console = Console::Of(static_cast<size_t>(state.range(0)));
  if (!console.ok()) return state.SkipWithError("seeding failed");
  const ListCase& c = kListCases[state.range(1)];
  for (auto _ : state) {
    CLIENTQUERY q{};
    q.dwStatusAny = c.statusAny;
    q.dwSort = c.sort;
    q.dwLimit = kPageSize;
    if (c.ageFromHours) {
      q.dwFilters = CLIENTQUERY_BY_UPDATE_AGE;
      q.dwUpdateAgeFrom = std::max(c.ageFromHours, kThresholdHours + 1) * 3600;
    }
    CLIENTTABLEREC* list = nullptr;
    DWORD count = 0;
    DWORD total = 0;
    DWORD error = 0;
    // A first call for the total, as the page in the middle needs it.
    DBQueryClientRecords(&q, &list, &count, &total, &error);
    DBFreeClientTableRecords(list);
    q.dwOffset = total / 2;
    if (!DBQueryClientRecords(&q, &list, &count, &total, &error)) {
      state.SkipWithError("query failed");
    }
    DBFreeClientTableRecords(list);
  }
}

void BM_ApiClientList(benchmark::State& state) {
  Console& console = Console::Of(static_cast<size_t>(state.range(0)));
  if (!console.ok()) return state.SkipWithError("seeding failed");
  const ListCase& c = kListCases[state.range(1)];
  const size_t matching = static_cast<size_t>(state.range(0)) / c.share;
  const std::string path = std::string("/api/clients?") + c.query +
                           "&limit=" + std::to_string(kPageSize) +
                           "&offset=" + std::to_string(matching / 2);
  for (auto _ : state) Get(state, console, path);
}

BENCHMARK(BM_ScanClientList)->ArgsProduct({{100000}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryClientQuery)
    ->ArgsProduct({{100000}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApiClientList)->ArgsProduct({{100000}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);

BENCHMARK(BM_LibrarySummary)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApiSummary)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryClientPage)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApiClientPage)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
