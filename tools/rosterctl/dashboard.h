// The dashboard's figures as the console shows them: GetClientTableSummary
// with its list of disconnected clients, GetClientTableSummaryEx, and the
// health panel (GetORVHealthSummary).
#ifndef ROSTER_TOOLS_ROSTERCTL_DASHBOARD_H_
#define ROSTER_TOOLS_ROSTERCTL_DASHBOARD_H_

#include <optional>
#include <string>
#include <vector>

#include "roster/health.h"
#include "roster/summary.h"
#include "tools/rosterctl/health_text.h"
#include "tools/rosterctl/record_json.h"

namespace rosterctl {

struct DisconnectedClient {
  DWORD ip;
  std::string name;
  std::string guid;
};

struct Dashboard {
  DWORD hours = 0;
  CLIENTTABLESUMMARY summary{};  // its list pointer is null: the list is below
  std::vector<DisconnectedClient> disconnected;
  std::optional<CLIENTTABLESUMMARYEX> ex;  // none when the database has no protected client
  DWORD exError = 0;                       // then the database's error value (11)
};

// Both summaries for `hours`; the list is copied and released at once.
Dashboard ReadDashboard(DWORD hours);

// The figures side by side; then the first `limit` disconnected clients
// (0: all of them; -1: no list).
void PrintDashboard(const Dashboard& d, long limit);
Json DashboardJson(const Dashboard& d, long limit);

// The health panel for `hours` (the up-to-date test).
HEALTHSUMMARY ReadHealth(DWORD hours);
// (HealthJson: health_text.h.)
void PrintHealth(const HEALTHSUMMARY& h, DWORD hours);

}  // namespace rosterctl

#endif  // ROSTER_TOOLS_ROSTERCTL_DASHBOARD_H_
