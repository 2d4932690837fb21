// The Prometheus text of /metrics.
#include "tools/rosterctl/serve_metrics.h"

#include <fmt/core.h>

namespace rosterctl::serve {
namespace {

// A label value: backslash, quote and line feed are escaped.
std::string Label(const std::string& value) {
  std::string out;
  for (char c : value) {
    // Backslash and quote keep their own character behind an added backslash, so a"b becomes a\"b.
    // A line feed must become the two characters \n instead, since a real one would end the sample
    // line in the middle of its label.
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Writes a whole metric family: HELP, TYPE and one sample. A value that is not a number, such as
// null, drops all three lines, so an unknown figure is absent from the scrape and not shown as 0.
// `labels` comes without braces and already escaped.
void Gauge(std::string& out, const char* name, const char* help, const Json& value,
           const std::string& labels = "") {
  if (!value.is_number()) return;
  out += fmt::format("# HELP {} {}\n# TYPE {} gauge\n{}{} {}\n", name, help, name, name,
                     labels.empty() ? "" : "{" + labels + "}", value.dump());
}

}  // namespace

// Counts one answered request in both maps under one lock, so Exposition never sees it in only one
// of them. The status splits the request counts but not the latencies. A key's first use creates
// its entry with zeros.
void RequestMetrics::Record(const std::string& method, const std::string& route, int status,
                            double seconds) {
  std::lock_guard<std::mutex> lock(mu_);
  ++requests_[{method, route, status}];
  Latency& l = latency_[{method, route}];
  for (size_t i = 0; i < kBuckets.size(); ++i) {
    // The buckets are cumulative: a request raises every bound it fits under, with no break at the
    // first. One of 0.03 s raises the eight buckets from 0.05 to 10; one of 12 s raises none and
    // shows only in count and sum.
    if (seconds <= kBuckets[i]) ++l.buckets[i];
  }
  ++l.count;
  l.sum += seconds;
}

std::string RequestMetrics::Exposition() const {
  // Held until the text is complete, so that a histogram's buckets, sum and count agree with each
  // other; Record waits meanwhile. The /metrics handler calls Record after this returns, so a
  // scrape first counts itself in the next one.
  std::lock_guard<std::mutex> lock(mu_);
  std::string out =
      "# HELP roster_http_requests_total Requests answered, by method, route and status.\n"
      "# TYPE roster_http_requests_total counter\n";
  for (const auto& [key, n] : requests_) {
    const auto& [method, route, status] = key;
    // Doubled braces are fmt's way to write a literal brace around the labels.
    out += fmt::format("roster_http_requests_total{{method=\"{}\",route=\"{}\",code=\"{}\"}} {}\n",
                       Label(method), Label(route), status, n);
  }
  out +=
      "# HELP roster_http_request_duration_seconds Time to answer a request, by method and "
      "route.\n# TYPE roster_http_request_duration_seconds histogram\n";
  for (const auto& [key, l] : latency_) {
    const std::string labels =
        fmt::format("method=\"{}\",route=\"{}\"", Label(key.first), Label(key.second));
    for (size_t i = 0; i < kBuckets.size(); ++i) {
      // Record has already made the counts cumulative, so they are written as they stand; adding
      // them up here would count requests twice.
      out += fmt::format("roster_http_request_duration_seconds_bucket{{{},le=\"{}\"}} {}\n", labels,
                         kBuckets[i], l.buckets[i]);
    }
    // The format requires a +Inf bucket equal to the count. It comes from `count` because kBuckets
    // ends at 10 seconds and slower requests are in no stored bucket.
    out += fmt::format("roster_http_request_duration_seconds_bucket{{{},le=\"+Inf\"}} {}\n", labels,
                       l.count);
    out += fmt::format("roster_http_request_duration_seconds_sum{{{}}} {}\n", labels, l.sum);
    out += fmt::format("roster_http_request_duration_seconds_count{{{}}} {}\n", labels, l.count);
  }
  return out;
}

// Turns the two JSON bodies into text and reads nothing else. Only the summary's `hours` is
// exported as the threshold, so both bodies have to be made for the same one. The keys are looked
// up with at(), which throws when one is missing; the /metrics handler then answers with an error
// and no partial text.
std::string FigureExposition(const Json& summary, const Json& health) {
  std::string out;
  const Json& s = summary.at("clients");
  Gauge(out, "roster_clients", "Clients in the client database.", s.at("total"));
  Gauge(out, "roster_clients_connected", "Clients connected.", s.at("connected"));
  Gauge(out, "roster_clients_disconnected", "Clients disconnected.", s.at("disconnected"));
  Gauge(out, "roster_clients_up_to_date", "Protected clients updated within the threshold.",
        s.at("upToDate"));
  // A family with several samples gets its header by hand, once: Gauge would repeat HELP and TYPE
  // for each sample, which the format does not allow.
  out +=
      "# HELP roster_clients_outdated Protected clients by hours since their last update.\n"
      "# TYPE roster_clients_outdated gauge\n";
  const std::pair<const char*, const char*> ranges[] = {{"72-186", "outdated72To186Hours"},
                                                        {"186-360", "outdated186To360Hours"},
                                                        {"360+", "outdated360HoursOrMore"}};
  for (const auto& [range, key] : ranges) {
    out += fmt::format("roster_clients_outdated{{hours=\"{}\"}} {}\n", range, s.at(key).dump());
  }
  const Json& ex = summary.at("dashboard");
  // The dashboard part may be something other than an object; its two gauges are then left out and
  // the rest is still written.
  if (ex.is_object()) {
    Gauge(out, "roster_clients_inactive", "Clients not connected within the threshold.",
          ex.at("inactive"));
    Gauge(out, "roster_clients_outdated_all", "Protected clients not updated within the threshold.",
          ex.at("outdated"));
  }
  Gauge(out, "roster_threshold_hours", "The up-to-date threshold these figures use.",
        summary.at("hours"));
  Gauge(out, "roster_health_machines", "Machines known: managed and found unmanaged.",
        health.at("machines"));
  Gauge(out, "roster_health_managed_clients", "Managed clients.",
        health.at("managedClients").at("count"));
  Gauge(out, "roster_health_outdated_protected_clients",
        "Protected clients out of date (saturates at 65535).",
        health.at("outdatedProtectedClients"));
  Gauge(out, "roster_health_virus_db_age_days", "Age of the virus database in days.",
        health.at("virusDatabaseAgeDays"));
  out +=
      "# HELP roster_health_clients Clients counted by the health panel.\n"
      "# TYPE roster_health_clients gauge\n";
  // Each pair holds the label value and then the JSON key it is read from. The label value is part
  // of the series' identity, so changing it starts a new series for whoever graphs it.
  const std::pair<const char*, const char*> counts[] = {{"new_detections", "newDetections"},
                                                        {"affected_24h", "affectedLast24Hours"},
                                                        {"any_detection", "anyDetection"},
                                                        {"protection", "securityProtection"}};
  for (const auto& [figure, key] : counts) {
    out += fmt::format("roster_health_clients{{figure=\"{}\"}} {}\n", figure,
                       health.at(key).at("count").dump());
  }
  out +=
      "# HELP roster_health_percent Shares of the health panel (saturate at 255).\n"
      "# TYPE roster_health_percent gauge\n";
  // Has one row more than the counts above: the number of managed clients is already a gauge of
  // its own, but its share is written here.
  const std::pair<const char*, const char*> shares[] = {{"managed", "managedClients"},
                                                        {"new_detections", "newDetections"},
                                                        {"affected_24h", "affectedLast24Hours"},
                                                        {"any_detection", "anyDetection"},
                                                        {"protection", "securityProtection"}};
  for (const auto& [figure, key] : shares) {
    out += fmt::format("roster_health_percent{{figure=\"{}\"}} {}\n", figure,
                       health.at(key).at("percent").dump());
  }
  return out;
}

}  // namespace rosterctl::serve
