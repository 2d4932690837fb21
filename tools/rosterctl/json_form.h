// The readable JSON form of rosterctl and of serve's API: one writer for a
// client, the dashboard's summary, the health panel, an event and an error,
// so that the command line and the web API say the same thing by the same
// names. Names are readable, IP addresses dotted, times RFC 3339 in UTC,
// flags decoded beside their raw value, counts named. The form is described
// by the JSON Schema files in schema/ beside this file (installed under
// share/roster/schema); the byte-exact form of a record for round trips is
// record_json.h's.
#ifndef ROSTER_TOOLS_ROSTERCTL_JSON_FORM_H_
#define ROSTER_TOOLS_ROSTERCTL_JSON_FORM_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "outside/clientdb.h"
#include "roster/health.h"
#include "roster/record.h"
#include "roster/summary.h"
#include "tools/rosterctl/record_json.h"

namespace rosterctl {

// ---- Pieces -------------------------------------------------------------

// Seconds since 1970 as "2026-12-24T15:36:13Z".
std::string UtcText(int64_t seconds);
// A record's time, stored as the console's local calendar time, in UTC
// ("2026-12-24T15:36:13Z"; the system decides on daylight saving time);
// null when it was never set (year 0) or is no valid time.
Json RecordTimeJson(const CLIENTTIME& t);

// The names of the set bits, "bit N" for one without a name.
std::vector<std::string> ClientTypeNames(DWORD type);
std::vector<std::string> StatusNames(DWORD status);
std::vector<std::string> TaskNames(QWORD tasks);
std::vector<std::string> ProtectionFlagNames(WORD flags);
// {"value": 10, "hex": "0xa", "names": ["connected", "statistics flag"]}:
// "hex" keeps a 64-bit value exact where a reader's numbers are doubles.
Json FlagsJson(uint64_t value, std::vector<std::string> names);

// What an event type means, "" for one without a name.
std::string EventTypeName(DWORD type);

// The text of a document; bytes that are not UTF-8 (a path or a text from
// a damaged file) become U+FFFD instead of failing the output.
std::string JsonText(const Json& json, int indent = -1);

// ---- The documented forms ------------------------------------------------

// A client (schema/client.schema.json): the same for a list row and for
// one client shown.
Json ClientJson(const CLIENTTABLEREC& rec);

// A group of the client database with its count of clients.
Json GroupJson(const GROUPLISTENTRY& group);

struct DisconnectedClient {
  DWORD ip;
  std::string name;
  std::string guid;
};

// GetClientTableSummary with (the first of) its disconnected clients, and
// GetClientTableSummaryEx, for one threshold.
struct SummaryFigures {
  DWORD hours = 0;
  int64_t time = 0;              // when they were read, seconds since 1970
  CLIENTTABLESUMMARY summary{};  // its list pointer is not read
  std::vector<DisconnectedClient> disconnected;
  bool disconnectedListed = true;          // the list shown at all
  std::optional<CLIENTTABLESUMMARYEX> ex;  // none when the database has none
  DWORD exError = 0;                       // then the database's error value
  std::string exErrorText;                 // and its text
};
// schema/summary.schema.json. `limit` cuts the list (0: all of it).
Json SummaryJson(const SummaryFigures& f, size_t limit = 0);

// schema/health.schema.json: the panel for `hours`, with the figures that
// stand at their ceiling (65535 or 255 %) named in "saturated".
Json HealthJson(const HEALTHSUMMARY& h, DWORD hours);
// The readable names of the figures at their ceiling ("outdatedProtectedClients",
// "newDetections.percent").
std::vector<std::string> SaturatedHealthFigures(const HEALTHSUMMARY& h);

// schema/event.schema.json.
Json EventJson(int64_t time, DWORD type, const std::string& text);

// schema/error.schema.json: {"error": message}, with the exit status of
// rosterctl or the HTTP status of serve beside it.
Json ErrorJson(const std::string& message, std::optional<int> exitStatus,
               std::optional<int> httpStatus);

}  // namespace rosterctl

#endif  // ROSTER_TOOLS_ROSTERCTL_JSON_FORM_H_
