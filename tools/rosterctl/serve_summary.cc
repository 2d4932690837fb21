// The dashboard's counts: GetClientTableSummary with its disconnected list
// and GetClientTableSummaryEx, for one threshold, computed once and shared
// by every viewer until the database changes (below).
#include <fmt/core.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "outside/clientdb.h"
#include "tools/rosterctl/serve_api.h"
#include "tools/rosterctl/context.h"
#include "tools/rosterctl/figures.h"

namespace rosterctl::serve {
namespace {

Json Compute(DWORD hours) {
  try {
    return SummaryJson(ReadDashboard(hours, kMaxListedDisconnected));
  } catch (const Failure& e) {
    throw ApiError(kServerError, e.what());
  }
}

using Clock = std::chrono::steady_clock;

// A quiet database still ages: its figures are made anew after this.
constexpr auto kMaxAge = std::chrono::seconds(60);
// Thresholds and roots whose figures are kept.
constexpr size_t kMaxKept = 32;

// One threshold's figures on one console root. Its viewers wait for one
// computation rather than making one each.
struct Kept {
  std::mutex computing;
  bool valid = false;
  bool versioned = false;  // the database's version was read
  QWORD version = 0;
  Clock::time_point at;
  Json body;
};

struct SummaryCache {
  std::mutex mu;
  std::chrono::milliseconds interval{1000};
  uint64_t computations = 0;
  std::map<std::pair<std::string, DWORD>, std::shared_ptr<Kept>> kept;

  std::shared_ptr<Kept> Of(DWORD hours) {
    const char* root = std::getenv("ROSTER_CONSOLE_ROOT");
    const std::pair<std::string, DWORD> key{root != nullptr ? root : "", hours};
    std::lock_guard<std::mutex> lock(mu);
    const auto it = kept.find(key);
    if (it != kept.end()) return it->second;
    if (kept.size() >= kMaxKept) kept.clear();  // the others are made again
    return kept[key] = std::make_shared<Kept>();
  }
};

SummaryCache& Cache() {
  static SummaryCache* cache = new SummaryCache;  // kept to the end
  return *cache;
}

}  // namespace

void SetSummaryInterval(std::chrono::milliseconds interval) {
  SummaryCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mu);
  cache.interval = interval;
  cache.kept.clear();
}

void ForgetSummaries() {
  SummaryCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mu);
  cache.kept.clear();
}

// Made anew only when the database changed since (its data version; an
// unreadable version counts as a change) and the last is at least the
// interval old, or when the last is older than kMaxAge. The version is
// read before the figures, so that a change made while they are computed
// makes the next viewer compute again.
Json Summary(const Request& r) {
  const DWORD hours = static_cast<DWORD>(r.query.Number("hours", 0, kMaxHours, kDefaultHours));
  SummaryCache& cache = Cache();
  const std::shared_ptr<Kept> kept = cache.Of(hours);
  std::lock_guard<std::mutex> computing(kept->computing);
  QWORD version = 0;
  DWORD error = 0;
  const bool versioned = DBGetDataVersion(&version, &error) != 0;
  const auto now = Clock::now();
  std::chrono::milliseconds interval;
  {
    std::lock_guard<std::mutex> lock(cache.mu);
    interval = cache.interval;
  }
  if (kept->valid) {
    const auto age = now - kept->at;
    const bool unchanged = versioned && kept->versioned && version == kept->version;
    if ((unchanged && age < kMaxAge) || age < interval) return kept->body;
  }
  Json body = Compute(hours);
  {
    std::lock_guard<std::mutex> lock(cache.mu);
    body["computation"] = ++cache.computations;
  }
  kept->valid = true;
  kept->versioned = versioned;
  kept->version = version;
  kept->at = now;
  kept->body = body;
  return body;
}

}  // namespace rosterctl::serve
