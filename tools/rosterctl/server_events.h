// The console's server event log, read with the report service's own
// reader (ReadServerEventLogNewestFirst of rptsvc.dll in the console root).
#ifndef ROSTER_TOOLS_ROSTERCTL_SERVER_EVENTS_H_
#define ROSTER_TOOLS_ROSTERCTL_SERVER_EVENTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "roster/wintypes.h"
#include "tools/rosterctl/json_form.h"

namespace rosterctl {

struct ServerEvent {
  int64_t time;  // seconds since 1970, UTC
  DWORD type;
  std::string text;  // UTF-8
};

// The newest entries of `root`'s log, newest first (the last written
// first): at most `limit` (0: no limit) of those at or after `since`. The
// log is read from its end and the reading stops at the limit.
std::vector<ServerEvent> ReadNewestServerEvents(const std::string& root,
                                                std::optional<int64_t> since, size_t limit);

// An ISO date or date and time ("2026-12-24", "2026-12-24T15:10",
// "2026-12-24T15:10:49", a 'T' or a blank between), UTC unless it ends in
// an offset ("+01:00", "-0500") or "Z"; nullopt when it is none.
std::optional<int64_t> ParseIsoTime(const std::string& text);

}  // namespace rosterctl

#endif  // ROSTER_TOOLS_ROSTERCTL_SERVER_EVENTS_H_
