// The dashboard's figures read through roster's summary and health
// exports, for rosterctl and serve alike.
#ifndef ROSTER_TOOLS_ROSTERCTL_FIGURES_H_
#define ROSTER_TOOLS_ROSTERCTL_FIGURES_H_

#include <cstddef>

#include "roster/health.h"
#include "tools/rosterctl/json_form.h"

namespace rosterctl {

// Both summaries for `hours`, with the first `maxListed` disconnected
// clients (0: all of them); the library's list is copied and given back at
// once. Throws Failure when a summary cannot be read; a database without a
// protected client has no second summary (error 11), which is no failure.
SummaryFigures ReadDashboard(DWORD hours, size_t maxListed = 0);

// The health panel for `hours`; throws Failure.
HEALTHSUMMARY ReadHealth(DWORD hours);

}  // namespace rosterctl

#endif  // ROSTER_TOOLS_ROSTERCTL_FIGURES_H_
