// Defaults that the command line and the dashboard share, so that both
// show the same figures unless told otherwise.
#ifndef ROSTER_TOOLS_ROSTERCTL_DEFAULTS_H_
#define ROSTER_TOOLS_ROSTERCTL_DEFAULTS_H_

#include "roster/wintypes.h"

namespace rosterctl {

// "Up to date": the last update at most this many hours ago (summary,
// health, the dashboard, its metrics and its trends).
inline constexpr DWORD kDefaultUpToDateHours = 24;

}  // namespace rosterctl

#endif  // ROSTER_TOOLS_ROSTERCTL_DEFAULTS_H_
