// The dashboard's figures, read through roster's summary and health exports.
#include "tools/rosterctl/dashboard.h"

#include <fmt/core.h>

#include "outside/clientdb.h"
#include "tools/rosterctl/context.h"
#include "tools/rosterctl/output.h"
#include "tools/rosterctl/text.h"

namespace rosterctl {
namespace {

// The disconnected list goes back to roster on every path, copied or not.
class SummaryHold {
 public:
  explicit SummaryHold(CLIENTTABLESUMMARY* s) : s_(s) {}
  ~SummaryHold() { ReleaseClientTableSummary(s_); }
  SummaryHold(const SummaryHold&) = delete;
  SummaryHold& operator=(const SummaryHold&) = delete;

 private:
  CLIENTTABLESUMMARY* s_;
};

std::string Cell(std::optional<DWORD> v) { return v ? std::to_string(*v) : "-"; }

size_t Shown(const Dashboard& d, long limit) {
  if (limit < 0) return 0;
  if (limit == 0) return d.disconnected.size();
  return std::min(d.disconnected.size(), static_cast<size_t>(limit));
}

}  // namespace

Dashboard ReadDashboard(DWORD hours) {
  Dashboard d;
  d.hours = hours;
  CLIENTTABLESUMMARY s{};
  if (!GetClientTableSummary(&s, hours)) {
    throw Failure("the dashboard summary cannot be read (see the trace log)");
  }
  {
    SummaryHold hold(&s);
    for (const DISCONNECTEDCLIENTINFO* node = s.pDisconnectedList; node != nullptr;
         node = node->pNext) {
      d.disconnected.push_back({node->dwIPAddress,
                                Utf16ToUtf8(ReadField16(node->wszComputerName, CLIENT_NAME_CCH)),
                                NarrowField(node->szClientGUID, CLIENT_GUID_CB)});
    }
  }
  d.summary = s;
  d.summary.pDisconnectedList = nullptr;

  CLIENTTABLESUMMARYEX ex{};
  DWORD error = 0;
  if (GetClientTableSummaryEx(&ex, hours, &error)) {
    d.ex = ex;
  } else if (error == kDbErrorNoRecord) {
    // Its query of the protected clients found none: no figures to give.
    d.exError = error;
  } else {
    throw Failure(
        fmt::format("the database's dashboard cannot be read (database error {})", error));
  }
  return d;
}

void PrintDashboard(const Dashboard& d, long limit) {
  const CLIENTTABLESUMMARY& s = d.summary;
  // The dashboard's figures, or none of them.
  std::optional<DWORD> all, connected, disconnected, upToDate, outdated, inactive, attention;
  if (d.ex) {
    const CLIENTTABLESUMMARYEX& e = *d.ex;
    all = Val(e.dwDashboardA);
    connected = Val(e.dwDashboardB);
    disconnected = Val(e.dwDashboardC);
    upToDate = Val(e.dwUpToDateClients);
    outdated = Val(e.dwOutdatedClients);
    inactive = Val(e.dwDashboardD);
    attention = Val(e.dwDashboardE);
  }
  const std::optional<DWORD> none;
  Table table({"CLIENTS", "SUMMARY", "DASHBOARD"});
  table.Row({"all", Cell(Val(s.dwTotalClients)), Cell(all)});
  table.Row({"connected", Cell(Val(s.dwConnectedClients)), Cell(connected)});
  table.Row({"disconnected", Cell(Val(s.dwDisconnectedClients)), Cell(disconnected)});
  table.Row({fmt::format("up to date (updated in the last {} h)", d.hours),
             Cell(Val(s.dwUpToDateClients)), Cell(upToDate)});
  table.Row({"outdated", Cell(none), Cell(outdated)});
  table.Row({"  by 72 to 186 h", Cell(Val(s.dwOutdated72To186)), Cell(none)});
  table.Row({"  by 186 to 360 h", Cell(Val(s.dwOutdated186To360)), Cell(none)});
  table.Row({"  by 360 h and more", Cell(Val(s.dwOutdated360Plus)), Cell(none)});
  table.Row({fmt::format("inactive (no connection for more than {} h)", d.hours), Cell(none),
             Cell(inactive)});
  table.Row({"needing attention", Cell(none), Cell(attention)});
  table.Print();
  if (!d.ex) fmt::print("(the database's dashboard has no protected client to count)\n");
  const size_t shown = Shown(d, limit);
  if (limit < 0 || d.disconnected.empty()) return;
  fmt::print("\ndisconnected clients{}\n",
             shown < d.disconnected.size()
                 ? fmt::format(" ({} of {}; --limit 0 for all)", shown, d.disconnected.size())
                 : "");
  Table list({"IP", "NAME", "GUID"});
  for (size_t i = 0; i < shown; ++i) {
    const DisconnectedClient& c = d.disconnected[i];
    list.Row({FormatIp(c.ip), c.name, c.guid});
  }
  list.Print();
}

Json DashboardJson(const Dashboard& d, long limit) {
  const CLIENTTABLESUMMARY& s = d.summary;
  Json list = Json::array();
  const size_t shown = Shown(d, limit);
  for (size_t i = 0; i < shown; ++i) {
    const DisconnectedClient& c = d.disconnected[i];
    list.push_back({{"dwIPAddress", c.ip},
                    {"ip", FormatIp(c.ip)},
                    {"wszComputerName", c.name},
                    {"szClientGUID", c.guid}});
  }
  Json j;
  j["hours"] = d.hours;
  j["summary"] = {{"dwTotalClients", Val(s.dwTotalClients)},
                  {"dwConnectedClients", Val(s.dwConnectedClients)},
                  {"dwUpToDateClients", Val(s.dwUpToDateClients)},
                  {"dwOutdated72To186", Val(s.dwOutdated72To186)},
                  {"dwOutdated186To360", Val(s.dwOutdated186To360)},
                  {"dwOutdated360Plus", Val(s.dwOutdated360Plus)},
                  {"dwDisconnectedClients", Val(s.dwDisconnectedClients)}};
  if (limit >= 0) j["summary"]["disconnectedList"] = list;
  if (d.ex) {
    const CLIENTTABLESUMMARYEX& e = *d.ex;
    j["summaryEx"] = {{"dwDashboardA", Val(e.dwDashboardA)},
                      {"dwDashboardB", Val(e.dwDashboardB)},
                      {"dwDashboardC", Val(e.dwDashboardC)},
                      {"dwUpToDateClients", Val(e.dwUpToDateClients)},
                      {"dwOutdatedClients", Val(e.dwOutdatedClients)},
                      {"dwDashboardD", Val(e.dwDashboardD)},
                      {"dwDashboardE", Val(e.dwDashboardE)}};
  } else {
    j["summaryEx"] = nullptr;
    j["summaryExError"] = d.exError;
  }
  return j;
}

HEALTHSUMMARY ReadHealth(DWORD hours) {
  HEALTHSUMMARY h{};
  if (!GetORVHealthSummary(&h, hours)) {
    throw Failure("the health summary cannot be read (see the trace log)");
  }
  return h;
}

void PrintHealth(const HEALTHSUMMARY& h, DWORD hours) {
  Table table({"HEALTH", "COUNT", "SHARE"});
  for (const auto& row : HealthRows(h, hours)) table.Row({row[0], row[1], row[2]});
  table.Print();
}

}  // namespace rosterctl
