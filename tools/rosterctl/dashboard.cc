// The dashboard's figures as text.
#include "tools/rosterctl/dashboard.h"

#include <fmt/core.h>

#include "tools/rosterctl/health_text.h"
#include "tools/rosterctl/output.h"
#include "tools/rosterctl/text.h"

namespace rosterctl {
namespace {

// Prints figures that the caller has already read as text tables. PrintDashboard puts the counts
// of the first summary beside those of the optional second one, using Cell to turn a missing value
// into "-", and then lists as many disconnected clients as Shown allows. PrintHealth is
// independent of it and prints the rows that HealthRows prepares.
std::string Cell(std::optional<DWORD> v) { return v ? std::to_string(*v) : "-"; }

// The negative case must be tested first, because a -1 cast to size_t would become a huge number
// and list everybody. With 3 clients, a limit of 5 gives 3, a limit of 2 gives 2 and a limit of 0
// gives 3.
size_t Shown(const SummaryFigures& d, long limit) {
  if (limit < 0) return 0;
  if (limit == 0) return d.disconnected.size();
  return std::min(d.disconnected.size(), static_cast<size_t>(limit));
}

}  // namespace

void PrintDashboard(const SummaryFigures& d, long limit) {
  const CLIENTTABLESUMMARY& s = d.summary;
  // The dashboard's figures, or none of them.
  std::optional<DWORD> all, connected, disconnected, upToDate, outdated, inactive, attention;
  // Without the second summary these values stay empty, so its column shows "-" and not zeros that
  // would read as real counts.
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
  // The note appears only when the list is cut: 50 clients and a limit of 20 give "(20 of 50;
  // --limit 0 for all)".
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

void PrintHealth(const HEALTHSUMMARY& h, DWORD hours) {
  Table table({"HEALTH", "COUNT", "SHARE"});
  for (const auto& row : HealthRows(h, hours)) table.Row({row[0], row[1], row[2]});
  table.Print();
}

}  // namespace rosterctl
