// The dashboard's counts: GetClientTableSummary with its disconnected list
// and GetClientTableSummaryEx, for one threshold.
#include <fmt/core.h>

#include "outside/clientdb.h"
#include "platform/port.h"
#include "roster/summary.h"
#include "tools/rosterctl/serve_api.h"
#include "tools/rosterctl/serve_json.h"
#include "tools/rosterctl/text.h"

namespace rosterctl::serve {
namespace {

// The disconnected list goes back to the library on every path.
class HeldSummary {
 public:
  // A throw from here means the object was never built, so the destructor does not run and the
  // release follows only a successful call.
  explicit HeldSummary(DWORD hours) {
    if (!GetClientTableSummary(&summary_, hours)) {
      throw ApiError(kServerError, "GetClientTableSummary failed (see the trace log)");
    }
  }
  ~HeldSummary() { ReleaseClientTableSummary(&summary_); }
  // A copy would hold the same list pointer and release it a second time.
  HeldSummary(const HeldSummary&) = delete;
  HeldSummary& operator=(const HeldSummary&) = delete;
  // The reference, and the list reached through it, are valid only while this object lives.
  const CLIENTTABLESUMMARY& get() const { return summary_; }

 private:
  CLIENTTABLESUMMARY summary_{};
};

// Walks the linked list into an array. A null head gives an empty array, and the walk stops at
// kMaxListedDisconnected, so the array can be shorter than the dwDisconnectedClients count sent
// beside it.
Json DisconnectedList(const DISCONNECTEDCLIENTINFO* node) {
  Json list = Json::array();
  for (; node != nullptr && list.size() < kMaxListedDisconnected; node = node->pNext) {
    list.push_back({{"szClientGUID", NarrowField(node->szClientGUID, CLIENT_GUID_CB)},
                    {"wszComputerName", FieldText(node->wszComputerName)},
                    {"ip", FormatIp(node->dwIPAddress)}});
  }
  return list;
}

}  // namespace

Json Summary(const Request& r) {
  const DWORD hours = static_cast<DWORD>(r.query.Number("hours", 0, kMaxHours, kDefaultHours));
  // Taken before either summary is computed, so the reported time is when the work began.
  const int64_t now = port::CurrentTime();
  Json out;
  out["hours"] = hours;
  out["time"] = IsoTime(now);
  {
    // The enclosing block returns the disconnected list before the second summary is requested; by
    // then DisconnectedList has already built its JSON.
    const HeldSummary held(hours);
    const CLIENTTABLESUMMARY& s = held.get();
    out["summary"] = {
        {"dwTotalClients", Val(s.dwTotalClients)},
        {"dwConnectedClients", Val(s.dwConnectedClients)},
        {"dwUpToDateClients", Val(s.dwUpToDateClients)},
        {"dwOutdated72To186", Val(s.dwOutdated72To186)},
        {"dwOutdated186To360", Val(s.dwOutdated186To360)},
        {"dwOutdated360Plus", Val(s.dwOutdated360Plus)},
        {"dwDisconnectedClients", Val(s.dwDisconnectedClients)},
        {"disconnected", DisconnectedList(s.pDisconnectedList)},
    };
  }
  CLIENTTABLESUMMARYEX ex{};
  DWORD error = 0;
  // Unlike the first summary, a failure here does not throw: the answer still goes out with the
  // first half filled in.
  if (!GetClientTableSummaryEx(&ex, hours, &error)) {
    // No console server record (database error 11) leaves only this half.
    out["summaryEx"] = nullptr;
    // This key exists only on failure, so its presence tells a caller why summaryEx is null.
    out["summaryExError"] = error;
  } else {
    out["summaryEx"] = {
        {"dwDashboardA", Val(ex.dwDashboardA)},
        {"dwDashboardB", Val(ex.dwDashboardB)},
        {"dwDashboardC", Val(ex.dwDashboardC)},
        {"dwUpToDateClients", Val(ex.dwUpToDateClients)},
        {"dwOutdatedClients", Val(ex.dwOutdatedClients)},
        {"dwDashboardD", Val(ex.dwDashboardD)},
        {"dwDashboardE", Val(ex.dwDashboardE)},
    };
  }
  return out;
}

}  // namespace rosterctl::serve
