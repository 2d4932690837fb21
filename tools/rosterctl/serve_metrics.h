// /metrics: the console's figures and the server's own request counts and
// latencies in the Prometheus text exposition format (version 0.0.4), so
// that the monitoring a team runs can graph and alert on them.
#ifndef ROSTER_TOOLS_ROSTERCTL_SERVE_METRICS_H_
#define ROSTER_TOOLS_ROSTERCTL_SERVE_METRICS_H_

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "tools/rosterctl/record_json.h"

namespace rosterctl::serve {

class RequestMetrics {
 public:
  // Upper bounds of the latency histogram, in seconds.
  static constexpr std::array<double, 11> kBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                      0.5,   1,    2.5,   5,    10};

  // `route` is the route's pattern (never the request's own path, whose
  // values would make every GUID a series of its own).
  void Record(const std::string& method, const std::string& route, int status, double seconds);
  std::string Exposition() const;

 private:
  struct Latency {
    std::array<uint64_t, kBuckets.size()> buckets{};
    uint64_t count = 0;
    double sum = 0;
  };
  mutable std::mutex mu_;
  std::map<std::tuple<std::string, std::string, int>, uint64_t> requests_;  // GUARDED_BY(mu_)
  std::map<std::pair<std::string, std::string>, Latency> latency_;          // GUARDED_BY(mu_)
};

// The figures of /api/summary's and /api/health's JSON as gauges.
std::string FigureExposition(const Json& summary, const Json& health);

}  // namespace rosterctl::serve

#endif  // ROSTER_TOOLS_ROSTERCTL_SERVE_METRICS_H_
