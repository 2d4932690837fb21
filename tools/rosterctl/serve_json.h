// Small JSON forms shared by the dashboard's endpoints.
#ifndef ROSTER_TOOLS_ROSTERCTL_SERVE_JSON_H_
#define ROSTER_TOOLS_ROSTERCTL_SERVE_JSON_H_

#include <cstdint>
#include <string>

#include "roster/record.h"
#include "tools/rosterctl/record_json.h"

namespace rosterctl::serve {

// Seconds since 1970 UTC as "2026-12-24T15:36:13Z".
std::string IsoTime(int64_t seconds);
// A record's local calendar time as "2026-12-24 15:36:13", null when unset.
Json LocalTimeJson(const CLIENTTIME& t);
// One row of the client list: keys, placement, state and times.
Json ClientRowJson(const CLIENTTABLEREC& rec);

}  // namespace rosterctl::serve

#endif  // ROSTER_TOOLS_ROSTERCTL_SERVE_JSON_H_
