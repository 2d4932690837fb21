// A checked DBQueryClientRecords request, as the backends run it: the
// filters as bound values, the order as an index into each backend's fixed
// list of ORDER BY texts.
#ifndef ROSTER_CONSOLE_CLIENTDB_CLIENT_QUERY_H_
#define ROSTER_CONSOLE_CLIENTDB_CLIENT_QUERY_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "outside/clientdb.h"

namespace clientdb {

struct ClientQuery {
  std::optional<WORD> group;
  DWORD statusAny = 0;
  DWORD statusNone = 0;
  std::string search;  // A to Z folded to a to z; empty: none
  std::optional<std::string> os;
  bool byUpdateAge = false;
  int64_t ageFrom = 0;
  int64_t ageTo = 0;  // 0: no bound
  bool newDetections = false;
  bool anyDetection = false;
  bool affectedLastDay = false;
  bool securityProtection = false;
  // The local time now as wall-clock seconds (derived.h): with daylight
  // saving time as the clock shows it for the last connection, in standard
  // time for the last update (the ways the dashboard's counts read them).
  int64_t localNow = 0;
  int64_t standardNow = 0;
  DWORD sort = CLIENTQUERY_SORT_POSITION;
  bool descending = false;
  DWORD offset = 0;
  DWORD limit = 1;
};

// Where the IP address lies in a record's agent part, from its first byte.
inline constexpr size_t kIpOffset = offsetof(CAINFO, dwIPAddress);

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_CLIENT_QUERY_H_
