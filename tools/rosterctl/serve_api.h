// The JSON API of `rosterctl serve`: one function per endpoint, each built on
// roster's exported functions. They know nothing of HTTP: a request is its
// checked query, the parts captured from its path and whether changes are
// allowed; a refusal is an ApiError with the status and a one-line message.
#ifndef ROSTER_TOOLS_ROSTERCTL_SERVE_API_H_
#define ROSTER_TOOLS_ROSTERCTL_SERVE_API_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/rosterctl/defaults.h"
#include "tools/rosterctl/record_json.h"

namespace rosterctl::serve {

inline constexpr int kBadRequest = 400;
inline constexpr int kForbidden = 403;
inline constexpr int kNotFound = 404;
inline constexpr int kServerError = 500;

class ApiError : public std::runtime_error {
 public:
  ApiError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// The query of one request, checked against the names its endpoint takes:
// an unknown or repeated name, or a value out of its bounds, is a 400.
class Query {
 public:
  using Params = std::multimap<std::string, std::string>;
  Query(const Params& params, std::span<const char* const> allowed);

  bool Has(const char* name) const { return values_.count(name) != 0; }
  // A decimal number in [min, max]; `fallback` when the name is absent.
  uint64_t Number(const char* name, uint64_t min, uint64_t max, uint64_t fallback) const;
  // Text of at most `maxBytes` bytes of UTF-8; "" when absent.
  std::string Text(const char* name, size_t maxBytes) const;
  // One of `choices`; `fallback` when absent.
  std::string Choice(const char* name, std::initializer_list<const char*> choices,
                     const char* fallback) const;

 private:
  std::map<std::string, std::string> values_;
};

struct Request {
  Query query;
  std::vector<std::string> path;  // what the route's pattern captured
  bool post = false;              // a POST, allowed to change
};

// Bounds shared by the endpoints and the page.
inline constexpr uint64_t kMaxHours = 1000000;  // about 114 years
inline constexpr uint64_t kDefaultHours = kDefaultUpToDateHours;
inline constexpr uint64_t kMaxPageSize = 500;
inline constexpr uint64_t kDefaultPageSize = 50;
inline constexpr size_t kMaxSearchBytes = 256;
inline constexpr size_t kMaxListedDisconnected = 200;
inline constexpr size_t kMaxListedEvents = 1000;
inline constexpr size_t kMaxListedPrune = 1000;

// GET /api/summary?hours=N; `computation` numbers the computations of this
// process, so that a viewer sees whether its figures are shared.
Json Summary(const Request& r);
// The least time between two computations of one summary (1 s by default).
void SetSummaryInterval(std::chrono::milliseconds interval);
// After a change made through this server: its viewers see it at once.
void ForgetSummaries();
// GET /api/clients?group=&status=&q=&sort=&order=&offset=&limit=
Json ClientList(const Request& r);
// GET /api/clients/{guid}: the readable form
Json ClientRecord(const Request& r);
// GET /api/clients/{guid}/record: the byte-exact record form
Json ClientRawRecord(const Request& r);
// POST /api/clients/{guid}/move?group=G[&policy=P]
Json MoveClient(const Request& r);

// GET /api/health?hours=N
Json Health(const Request& r);
// GET /api/events?since=&limit=, newest first
Json Events(const Request& r);
// GET /api/prune?hours=N[&dry_run=1]: who would go; POST /api/prune?hours=N
Json Prune(const Request& r);
// POST /api/groups/{id}/policy?policy=P
Json SetGroupPolicy(const Request& r);
inline constexpr const char* kGroupPathNames[] = {"id"};

// GET /api/groups: every group with its client count
Json GroupList(const Request& r);
// GET /api/os: the clients by OS text
Json OsList(const Request& r);
// GET /api/trends?range=day|week|month: the kept snapshots, oldest first
Json Trends(const Request& r);

// A GUID from a path: 1 to 39 bytes of printable ASCII.
std::string GuidParameter(const std::string& text);

}  // namespace rosterctl::serve

#endif  // ROSTER_TOOLS_ROSTERCTL_SERVE_API_H_
