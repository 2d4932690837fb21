// Snapshots of the summary for the trends, and /api/trends.
#include "tools/rosterctl/serve_trends.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "tools/rosterctl/context.h"
#include "tools/rosterctl/serve_api.h"
#include "tools/rosterctl/trends.h"

namespace rosterctl::serve {
namespace {

// Written by the recorder's constructor and read by Trends(), possibly on another thread, hence
// atomic. It stays 0 when no recorder was made or its interval is 0.
std::atomic<DWORD> g_snapshotMinutes{0};

// A missing key or a wrong type makes at() or get() throw, so a half-filled snapshot is never
// kept.
SUMMARYSNAPSHOT FromSummary(const Json& j) {
  const Json& s = j.at("clients");
  const Json& ex = j.at("dashboard");
  SUMMARYSNAPSHOT out{};
  // The time of the snapshot, not of the counting: Summary() may answer with kept figures that are
  // older.
  out.tTime = static_cast<int64_t>(std::time(nullptr));
  out.dwHours = j.at("hours").get<DWORD>();
  out.dwTotalClients = s.at("total").get<DWORD>();
  out.dwConnectedClients = s.at("connected").get<DWORD>();
  out.dwDisconnectedClients = s.at("disconnected").get<DWORD>();
  out.dwUpToDateClients = s.at("upToDate").get<DWORD>();
  // Without a protected client the second summary fails: the first's
  // outdated ranges count then, and nobody is inactive by it.
  out.dwOutdatedClients = ex.is_object() ? ex.at("outdated").get<DWORD>()
                                         : s.at("outdated72To186Hours").get<DWORD>() +
                                               s.at("outdated186To360Hours").get<DWORD>() +
                                               s.at("outdated360HoursOrMore").get<DWORD>();
  out.dwInactiveClients = ex.is_object() ? ex.at("inactive").get<DWORD>() : 0;
  return out;
}

}  // namespace

TrendRecorder::TrendRecorder(DWORD minutes, DWORD keepDays)
    : minutes_(minutes), keepDays_(keepDays) {
  g_snapshotMinutes = minutes;
  // Started last, when the members that Loop() reads are set.
  if (minutes_ != 0) thread_ = std::thread([this] { Loop(); });
}

// Wakes the loop out of its wait and joins it; a snapshot already under way is finished first.
TrendRecorder::~TrendRecorder() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TrendRecorder::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    // Unlocked while the database is read, so that the destructor can set stop_ meanwhile.
    lock.unlock();
    try {
      // A request without parameters, so the snapshot uses the default hours.
      const Request none{Query({}, {}), {}, false};
      KeepSnapshot(FromSummary(Summary(none)), keepDays_);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "rosterctl: warning: no snapshot for the trends: %s\n", e.what());
    }
    lock.lock();
    // The predicate is tested before sleeping, so a stop set during the snapshot is not missed.
    wake_.wait_for(lock, std::chrono::minutes(minutes_), [this] { return stop_; });
  }
}

Json Trends(const Request& r) {
  const std::string range = r.query.Choice("range", {"day", "week", "month"}, "day");
  int64_t since = 0;
  RangeStart(range, static_cast<int64_t>(std::time(nullptr)), &since);
  Json rows = Json::array();
  try {
    for (const SUMMARYSNAPSHOT& s : ReadSnapshots(since)) rows.push_back(SnapshotJson(s));
  } catch (const Failure& e) {
    throw ApiError(kServerError, e.what());
  }
  return {{"range", range}, {"everyMinutes", g_snapshotMinutes.load()}, {"snapshots", rows}};
}

}  // namespace rosterctl::serve
