// The dashboard's HTTP server (Debian's cpp-httplib). Every route is a row
// of one table: method, path, whether it changes anything, the query names
// it takes, and its endpoint. Only the built-in page and these routes are
// answered; no file is ever served from disk.
#include "tools/rosterctl/serve_server.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <httplib.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>

#include "tools/rosterctl/context.h"
#include "tools/rosterctl/serve_api.h"
#include "tools/rosterctl/serve_metrics.h"
#include "tools/rosterctl/serve_page.h"

namespace rosterctl::serve {
namespace {

// A request's body is never read; this bounds what is accepted of one.
constexpr size_t kMaxBodyBytes = 4096;
constexpr int kMethodNotAllowed = 405;
constexpr int kTokenBytes = 32;

enum class Access { kRead, kChange };

struct Route {
  const char* method;
  const char* pattern;  // a regular expression over the decoded path
  Access access;
  std::span<const char* const> params;
  Json (*endpoint)(const Request&);
};

constexpr const char* kSummaryParams[] = {"hours"};
constexpr const char* kListParams[] = {"group", "status", "q", "sort", "order", "offset", "limit"};
constexpr const char* kMoveParams[] = {"group", "policy"};
constexpr const char* kPolicyParams[] = {"policy"};
constexpr const char* kEventParams[] = {"since", "limit"};
constexpr const char* kPruneParams[] = {"hours", "dry_run"};
constexpr const char* kTrendParams[] = {"range"};

const Route kRoutes[] = {
    {"GET", "/api/summary", Access::kRead, kSummaryParams, Summary},
    {"GET", "/api/health", Access::kRead, kSummaryParams, Health},
    {"GET", "/api/events", Access::kRead, kEventParams, Events},
    {"GET", "/api/prune", Access::kRead, kPruneParams, Prune},
    {"POST", "/api/prune", Access::kChange, kPruneParams, Prune},
    {"GET", "/api/clients", Access::kRead, kListParams, ClientList},
    {"GET", "/api/clients/([^/]+)", Access::kRead, {}, ClientRecord},
    {"POST", "/api/clients/([^/]+)/move", Access::kChange, kMoveParams, MoveClient},
    {"POST", "/api/groups/([^/]+)/policy", Access::kChange, kPolicyParams, SetGroupPolicy},
    {"GET", "/api/groups", Access::kRead, {}, GroupList},
    {"GET", "/api/os", Access::kRead, {}, OsList},
    {"GET", "/api/trends", Access::kRead, kTrendParams, Trends},
};

const char* const kCommonHeaders[][2] = {
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
};

// The page brings everything it needs; it may talk to this server only.
constexpr const char* kPagePolicy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "img-src data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

void SetJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump() + "\n", "application/json; charset=utf-8");
}

void SetError(httplib::Response& res, int status, const std::string& message) {
  SetJson(res, status, Json{{"error", message}});
}

// For what the HTTP library refuses before any route runs.
const char* Refusal(int status) {
  switch (status) {
    case kNotFound:
      return "no such page";
    case 413:
      return "request too large";
    case 414:
      return "request URI too long";
    case kBadRequest:
      return "malformed request";
    default:
      return "request refused";
  }
}

}  // namespace

std::string NewToken() {
  unsigned char bytes[kTokenBytes];
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  size_t got = 0;
  while (fd >= 0 && got < sizeof bytes) {
    const ssize_t n = read(fd, bytes + got, sizeof bytes - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (fd >= 0) close(fd);
  if (got != sizeof bytes) throw Failure("cannot read /dev/urandom for the change token");
  std::string token;
  for (unsigned char b : bytes) token += fmt::format("{:02x}", b);
  return token;
}

bool SameToken(const std::string& given, const std::string& expected) {
  if (given.size() != expected.size() || expected.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return diff == 0;
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

struct Dashboard::Impl {
  ServeOptions options;
  httplib::Server server;
  RequestMetrics metrics;

  void Answer(const Route& route, const httplib::Request& req, httplib::Response& res) {
    const auto start = std::chrono::steady_clock::now();
    Respond(route, req, res);
    metrics.Record(req.method, route.pattern, res.status,
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }

  void Respond(const Route& route, const httplib::Request& req, httplib::Response& res) {
    try {
      if (route.access == Access::kChange) {
        if (!options.allowChanges) {
          throw ApiError(kForbidden, "read-only: the server was started without --allow-changes");
        }
        if (!SameToken(req.get_header_value(kTokenHeader), options.token)) {
          throw ApiError(kForbidden, fmt::format("a change needs the token printed at start, in "
                                                 "the {} header",
                                                 kTokenHeader));
        }
      }
      Request request{Query(req.params, route.params), {}, req.method == "POST"};
      for (size_t i = 1; i < req.matches.size(); ++i) request.path.push_back(req.matches[i]);
      SetJson(res, 200, route.endpoint(request));
    } catch (const ApiError& e) {
      SetError(res, e.status(), e.what());
    } catch (const std::exception& e) {
      SetError(res, kServerError, std::string("internal error: ") + e.what());
    }
  }

  void Routes() {
    httplib::Headers common;
    for (const auto& [name, value] : kCommonHeaders) common.emplace(name, value);
    server.set_default_headers(common);
    server.set_payload_max_length(kMaxBodyBytes);
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Security-Policy", kPagePolicy);
      res.set_header("X-Frame-Options", "DENY");
      res.set_content(kPage, kPageSize, "text/html; charset=utf-8");
    });
    // What the page needs to know of this server.
    server.Get("/api/info", [this](const httplib::Request& req, httplib::Response& res) {
      if (!req.params.empty()) return SetError(res, kBadRequest, "info takes no parameter");
      SetJson(res, 200,
              Json{{"allowChanges", options.allowChanges}, {"tokenHeader", kTokenHeader}});
    });
    // The figures at the default threshold, and this server's own counts.
    server.Get("/metrics", [this](const httplib::Request& req, httplib::Response& res) {
      if (!req.params.empty()) return SetError(res, kBadRequest, "metrics takes no parameter");
      const auto start = std::chrono::steady_clock::now();
      try {
        const Request none{Query({}, {}), {}, false};
        res.set_content(FigureExposition(Summary(none), Health(none)) + metrics.Exposition(),
                        "text/plain; version=0.0.4; charset=utf-8");
      } catch (const ApiError& e) {
        SetError(res, e.status(), e.what());
      } catch (const std::exception&) {
        SetError(res, kServerError, "internal error");
      }
      metrics.Record(
          "GET", "/metrics", res.status,
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    });
    for (const Route& route : kRoutes) {
      auto handler = [this, &route](const httplib::Request& req, httplib::Response& res) {
        Answer(route, req, res);
      };
      route.method == std::string("GET") ? server.Get(route.pattern, handler)
                                         : server.Post(route.pattern, handler);
    }
    // The other method on a known path is refused as such.
    for (const Route& route : kRoutes) {
      const bool get = route.method == std::string("GET");
      bool taken = false;
      for (const Route& other : kRoutes) {
        taken |= other.method != route.method && std::string(other.pattern) == route.pattern;
      }
      if (taken) continue;
      auto refuse = [get](const httplib::Request&, httplib::Response& res) {
        SetError(res, kMethodNotAllowed, get ? "this path takes GET" : "this path takes POST");
      };
      get ? server.Post(route.pattern, refuse) : server.Get(route.pattern, refuse);
    }
    // What the library answers on its own (no route, a body too large, a
    // malformed request) gets the same one-line JSON form.
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (!res.body.empty()) return;
      SetError(res, res.status, Refusal(res.status));
    });
  }
};

Dashboard::Dashboard(ServeOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.allowChanges && impl_->options.token.empty()) {
    throw Failure("changes need a token");
  }
  impl_->Routes();
}

Dashboard::~Dashboard() = default;

int Dashboard::Bind() {
  const ServeOptions& o = impl_->options;
  int port = o.port;
  if (port == 0) {
    port = impl_->server.bind_to_any_port(o.host);
  } else if (!impl_->server.bind_to_port(o.host, port)) {
    port = -1;
  }
  if (port < 0) throw Failure(fmt::format("cannot listen on {}:{}", o.host, o.port));
  return port;
}

void Dashboard::Run() { impl_->server.listen_after_bind(); }

void Dashboard::Stop() { impl_->server.stop(); }

}  // namespace rosterctl::serve
