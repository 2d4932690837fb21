// The dashboard's trends: snapshots of the summary's counts kept in the
// client database (DBAddSummarySnapshot), read back by range. `serve`
// takes one every few minutes; `summary --snapshot` takes one now (for a
// timer of the system's, or where no server runs).
#ifndef ROSTER_TOOLS_ROSTERCTL_TRENDS_H_
#define ROSTER_TOOLS_ROSTERCTL_TRENDS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "outside/clientdb.h"
#include "tools/rosterctl/record_json.h"

namespace rosterctl {

inline constexpr DWORD kDefaultKeepDays = 90;
inline constexpr DWORD kDefaultSnapshotMinutes = 5;

// Stores a snapshot, dropping those older than `keepDays`.
void KeepSnapshot(const SUMMARYSNAPSHOT& snapshot, DWORD keepDays);

// "day", "week", "month": how far back from `now`; false for another word.
bool RangeStart(const std::string& range, int64_t now, int64_t* since);
std::vector<SUMMARYSNAPSHOT> ReadSnapshots(int64_t since);

// {"time": RFC 3339 UTC, "hours", "total", "connected", "disconnected",
// "upToDate", "outdated", "inactive"}
Json SnapshotJson(const SUMMARYSNAPSHOT& s);

}  // namespace rosterctl

#endif  // ROSTER_TOOLS_ROSTERCTL_TRENDS_H_
