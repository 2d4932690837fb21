// The dashboard's figures as the console shows them: GetClientTableSummary
// with its list of disconnected clients, GetClientTableSummaryEx, and the
// health panel (GetORVHealthSummary), as text (their JSON: json_form.h).
#ifndef ROSTER_TOOLS_ROSTERCTL_DASHBOARD_H_
#define ROSTER_TOOLS_ROSTERCTL_DASHBOARD_H_

#include "roster/health.h"
#include "tools/rosterctl/figures.h"

namespace rosterctl {

// The figures side by side; then the first `limit` disconnected clients
// (0: all of them; -1: no list).
void PrintDashboard(const SummaryFigures& d, long limit);

void PrintHealth(const HEALTHSUMMARY& h, DWORD hours);

}  // namespace rosterctl

#endif  // ROSTER_TOOLS_ROSTERCTL_DASHBOARD_H_
