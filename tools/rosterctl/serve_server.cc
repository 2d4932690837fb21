// The dashboard's HTTP server (Debian's cpp-httplib). Every route is a row
// of one table: method, path, whether it changes anything, the query names
// it takes, and its endpoint. Only the built-in page and these routes are
// answered; no file is ever served from disk.
#include "tools/rosterctl/serve_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>
#include <thread>
#include <utility>
#include <vector>

#include <chrono>

#include "tools/rosterctl/context.h"
#include "tools/rosterctl/json_form.h"
#include "tools/rosterctl/serve_api.h"
#include "tools/rosterctl/serve_metrics.h"
#include "tools/rosterctl/serve_page.h"

namespace rosterctl::serve {
namespace {

// A request's body is never used; this bounds what is accepted of one.
constexpr size_t kMaxBodyBytes = 4096;
constexpr int kMethodNotAllowed = 405;
constexpr int kMisdirected = 421;
constexpr int kTokenBytes = 32;
// How long a whole request's answer may take to be written.
constexpr auto kWriteDeadline = std::chrono::seconds(30);

// kChange makes Answer demand both allowChanges and the token before the endpoint runs.
enum class Access { kRead, kChange };

// A row is all that Routes needs to register an endpoint. `params` becomes the allowed list of the
// request's Query, and each capture group in `pattern` arrives in Request::path, in order.
struct Route {
  const char* method;
  const char* pattern;  // a regular expression over the decoded path
  Access access;
  std::span<const char* const> params;
  Json (*endpoint)(const Request&);
};

constexpr const char* kSummaryParams[] = {"hours"};
constexpr const char* kListParams[] = {"group",   "status", "q",          "os",
                                       "updated", "hours",  "detections", "protection",
                                       "sort",    "order",  "offset",     "limit"};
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
    {"GET", "/api/clients/([^/]+)/record", Access::kRead, {}, ClientRawRecord},
    {"POST", "/api/clients/([^/]+)/move", Access::kChange, kMoveParams, MoveClient},
    {"POST", "/api/groups/([^/]+)/policy", Access::kChange, kPolicyParams, SetGroupPolicy},
    {"GET", "/api/groups", Access::kRead, {}, GroupList},
    {"GET", "/api/os", Access::kRead, {}, OsList},
    {"GET", "/api/trends", Access::kRead, kTrendParams, Trends},
};

// Answered beside kRoutes, by GET.
constexpr const char* kFixedPaths[] = {"/", "/api/info", "/metrics"};

// Whether some route of the path takes GET (and so HEAD), and POST.
std::pair<bool, bool> MethodsOf(const std::string& path) {
  static const std::vector<std::regex> patterns = [] {
    std::vector<std::regex> all;
    for (const Route& route : kRoutes) all.emplace_back(route.pattern);
    return all;
  }();
  bool get =
      std::find(std::begin(kFixedPaths), std::end(kFixedPaths), path) != std::end(kFixedPaths);
  bool post = false;
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (!std::regex_match(path, patterns[i])) continue;
    (kRoutes[i].method == std::string("GET") ? get : post) = true;
  }
  return {get, post};
}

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

// A text that is not UTF-8 is written with replacement characters, never
// refused: the writer must not throw on what a client sent.
void SetJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(JsonText(body) + "\n", "application/json; charset=utf-8");
}

void SetError(httplib::Response& res, int status, const std::string& message) {
  SetJson(res, status, ErrorJson(message, std::nullopt, status));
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
    case kServerError:
      return "internal error";
    default:
      return "request refused";
  }
}

// The server's side of a connection whose request has arrived whole (the
// gate waited for it): it reads the `length` bytes the gate framed and then
// ends, so that the HTTP library can never read what the gate did not
// check (nor wait for a body a request does not have); the answer is
// written within kWriteDeadline.
class WholeRequestStream final : public httplib::Stream {
 public:
  WholeRequestStream(int fd, size_t length)
      : fd_(fd), left_(length), writeDeadline_(std::chrono::steady_clock::now() + kWriteDeadline) {}
  bool is_readable() const override { return left_ == 0 || Wait(POLLIN, 1000); }
  bool is_writable() const override { return Wait(POLLOUT, WriteWait()); }
  ssize_t read(char* ptr, size_t size) override {
    if (left_ == 0) return 0;
    if (!Wait(POLLIN, 1000)) return -1;
    const ssize_t n = recv(fd_, ptr, std::min(size, left_), 0);
    if (n > 0) left_ -= static_cast<size_t>(n);
    return n;
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return send(fd_, ptr, size, MSG_NOSIGNAL);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Address(getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Address(getsockname, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  int WriteWait() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        writeDeadline_ - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(0, left.count()));
  }
  bool Wait(short events, int ms) const {
    pollfd p{fd_, events, 0};
    int n;
    do {
      n = poll(&p, 1, ms);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
  }
  void Address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t size = sizeof addr;
    ip.clear();
    port = 0;
    if (get(fd_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) return;
    char text[INET6_ADDRSTRLEN] = "";
    if (addr.ss_family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
      inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
      port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
      inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
      port = ntohs(a->sin6_port);
    }
    ip = text;
  }

  int fd_;
  size_t left_;
  std::chrono::steady_clock::time_point writeDeadline_;
};

// The HTTP library's server with its connections handed to the gate: its
// accept loop gives each accepted socket here, and a worker of the gate
// answers the request once it is whole, one request per connection.
class GatedServer : public httplib::Server {
 public:
  std::function<void(int)> admit;

  void AnswerWhole(int fd, size_t length) {
    {
      WholeRequestStream stream(fd, length);
      bool closed = false;
      process_request(stream, true, closed, nullptr);
    }
    // Whatever of the request was not read is dropped before the close, so
    // that the close does not reset the answer.
    char scratch[4096];
    shutdown(fd, SHUT_WR);
    for (int i = 0; i < 16 && recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
    }
    close(fd);
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    admit(sock);
    return true;
  }
};

// The accept loop's queue: each accepted socket goes to the gate at once.
class ToGate final : public httplib::TaskQueue {
 public:
  explicit ToGate(Gate* gate) : gate_(gate) {}
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override { gate_->Shutdown(); }

 private:
  Gate* gate_;
};

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

bool SameAddress(const std::string& a, const std::string& b) {
  unsigned char x[16], y[16];
  for (int family : {AF_INET, AF_INET6}) {
    if (inet_pton(family, a.c_str(), x) == 1 && inet_pton(family, b.c_str(), y) == 1) {
      return std::memcmp(x, y, family == AF_INET ? 4 : 16) == 0;
    }
  }
  return Lowered(a) == Lowered(b);
}

}  // namespace

bool HostAllowed(const std::string& header, const std::string& listenHost,
                 const std::vector<std::string>& allowed) {
  std::string host;
  if (!header.empty() && header.front() == '[') {
    const size_t close = header.find(']');
    if (close == std::string::npos) return false;
    const std::string rest = header.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    host = header.substr(1, close - 1);
  } else {
    const size_t colon = header.find(':');
    if (colon != std::string::npos && header.find(':', colon + 1) != std::string::npos) {
      return false;  // an IPv6 address without brackets
    }
    host = header.substr(0, colon);
  }
  if (host.empty()) return false;
  host = Lowered(host);
  if (host == "localhost" || SameAddress(host, listenHost)) return true;
  return std::any_of(allowed.begin(), allowed.end(),
                     [&host](const std::string& a) { return Lowered(a) == host; });
}

std::string NewToken() {
  unsigned char bytes[kTokenBytes];
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  size_t got = 0;
  // A failed open skips the loop and leaves `got` at 0, so it ends in the same throw as a short
  // read.
  while (fd >= 0 && got < sizeof bytes) {
    const ssize_t n = read(fd, bytes + got, sizeof bytes - got);
    // read may deliver fewer bytes than asked, so the loop goes on; end of file or an error ends
    // it, and the size check below then prevents a token from a partly filled buffer.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (fd >= 0) close(fd);
  if (got != sizeof bytes) throw Failure("cannot read /dev/urandom for the change token");
  std::string token;
  // The two-digit width keeps leading zeros: 10 becomes "0a", not "a".
  for (unsigned char b : bytes) token += fmt::format("{:02x}", b);
  return token;
}

bool SameToken(const std::string& given, const std::string& expected) {
  // An empty expected token matches nothing, not even an empty header, so a missing token cannot
  // open the change routes.
  if (given.size() != expected.size() || expected.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    // Differences accumulate with no early exit: 'a' against 'b' leaves 3 in diff, and later equal
    // bytes cannot clear it.
    diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return diff == 0;
}

// "localhost" is matched as text and no name is looked up, so any other host name fails both
// address parses and gives false.
bool IsLoopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  // ntohl brings the first octet to the top, so all of 127.x.x.x counts, such as 127.5.0.1.
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

struct Dashboard::Impl {
  ServeOptions options;
  GatedServer server;
  std::unique_ptr<Gate> gate;

  // Why a change is refused, before anything of its body is read; "" when
  // it may run.
  std::string ChangeRefusal(const httplib::Request& req) const {
    if (!options.allowChanges) return "read-only: the server was started without --allow-changes";
    if (!SameToken(req.get_header_value(kTokenHeader), options.token)) {
      return fmt::format("a change needs the token printed at start, in the {} header",
                         kTokenHeader);
    }
    return "";
  }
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
        const std::string refusal = ChangeRefusal(req);
        if (!refusal.empty()) throw ApiError(kForbidden, refusal);
      }
      Request request{Query(req.params, route.params), {}, req.method == "POST"};
      for (size_t i = 1; i < req.matches.size(); ++i) request.path.push_back(req.matches[i]);
      Json body = route.endpoint(request);
      if (route.access == Access::kChange && request.post) ForgetSummaries();
      SetJson(res, 200, body);
    } catch (const ApiError& e) {
      SetError(res, e.status(), e.what());
    } catch (const std::exception& e) {
      // What went wrong goes to the server's own output, never to a client.
      std::fprintf(stderr, "rosterctl: serve: %s %s: %s\n", req.method.c_str(), req.path.c_str(),
                   e.what());
      SetError(res, kServerError, "internal error");
    }
  }

  // The body of a change, after its token: read and dropped, at most
  // kMaxBodyBytes of it (the gate already refused a larger one).
  static bool DropBody(const httplib::ContentReader& reader) {
    size_t total = 0;
    return reader([&total](const char*, size_t n) {
      total += n;
      return total <= kMaxBodyBytes;
    });
  }

  void Routes() {
    httplib::Headers common;
    for (const auto& [name, value] : kCommonHeaders) common.emplace(name, value);
    server.set_default_headers(common);
    server.set_payload_max_length(kMaxBodyBytes);
    // No SO_REUSEPORT: a port another program listens on is refused.
    server.set_socket_options([](socket_t sock) {
      const int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Before any route and before any body: the Host (a page of another
    // site reached through a rebound name names its own) and a change's
    // token.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      // The whole value: one with a byte no host name holds (a NUL, say)
      // is no name of this server, whatever it begins with.
      const auto host = req.headers.find("Host");
      const std::string hostValue = host == req.headers.end() ? "" : host->second;
      const bool plain = std::all_of(hostValue.begin(), hostValue.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == ':' || c == '-' ||
               c == '[' || c == ']';
      });
      if (!plain || !HostAllowed(hostValue, options.host, options.allowHosts)) {
        SetError(res, kMisdirected,
                 "the Host header names no address of this server (see serve --allow-host)");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Security-Policy", kPagePolicy);
      res.set_header("X-Frame-Options", "DENY");
      res.set_content(kPage, kPageSize, "text/html; charset=utf-8");
    });
    // What the page needs to know of this server.
    server.Get("/api/info", [this](const httplib::Request& req, httplib::Response& res) {
      if (!req.params.empty()) return SetError(res, kBadRequest, "info takes no parameter");
      SetJson(res, 200,
              Json{{"allowChanges", options.allowChanges},
                   {"tokenHeader", kTokenHeader},
                   {"defaultHours", kDefaultHours}});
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
      if (route.method == std::string("GET")) {
        server.Get(route.pattern, handler);
        continue;
      }
      server.Post(route.pattern, handler);
      // A change that carries a body: its token is checked first.
      server.Post(route.pattern, [this, &route](const httplib::Request& req, httplib::Response& res,
                                                const httplib::ContentReader& reader) {
        const std::string refusal = ChangeRefusal(req);
        if (!DropBody(reader)) return SetError(res, 413, Refusal(413));
        if (!refusal.empty()) return SetError(res, kForbidden, refusal);
        Answer(route, req, res);
      });
    }
    // What the library answers on its own (no route, a body too large, a
    // malformed request) gets the same one-line JSON form. No route for a
    // known path is a method it does not take (DELETE, PUT, a POST of a
    // GET path, ...): a 405 that says which it takes.
    server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
      if (!res.body.empty()) return;
      if (res.status == 404) {
        const auto [get, post] = MethodsOf(req.path);
        if (get || post) {
          res.set_header("Allow", get && post ? "GET, HEAD, POST" : get ? "GET, HEAD" : "POST");
          return SetError(res, kMethodNotAllowed,
                          get && post ? "this path takes GET or POST"
                          : get       ? "this path takes GET"
                                      : "this path takes POST");
        }
      }
      SetError(res, res.status, Refusal(res.status));
    });
    server.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
          try {
            if (ep) std::rethrow_exception(ep);
          } catch (const std::exception& e) {
            std::fprintf(stderr, "rosterctl: serve: %s %s: %s\n", req.method.c_str(),
                         req.path.c_str(), e.what());
          } catch (...) {
          }
          res.headers.clear();
          SetError(res, kServerError, "internal error");
        });
    server.admit = [this](int fd) { gate->Admit(fd); };
  }
};

Dashboard::Dashboard(ServeOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.allowChanges && impl_->options.token.empty()) {
    throw Failure("changes need a token");
  }
  impl_->Routes();
  SetSummaryInterval(impl_->options.summaryInterval);
}

// Defined here because deleting Impl through unique_ptr needs the complete type, which the header
// only declares.
Dashboard::~Dashboard() = default;

int Dashboard::Bind() {
  const ServeOptions& o = impl_->options;
  int port = o.port;
  errno = 0;
  if (port == 0) {
    port = impl_->server.bind_to_any_port(o.host);
  } else if (!impl_->server.bind_to_port(o.host, port)) {
    port = -1;
  }
  if (port < 0) {
    const int error = errno;
    throw Failure(fmt::format("cannot listen on {}:{}{}", o.host, o.port,
                              error == EADDRINUSE ? ": the port is in use"
                              : error != 0        ? std::string(": ") + std::strerror(error)
                                                  : ""));
  }
  return port;
}

void Dashboard::Run() {
  GateLimits limits = impl_->options.limits;
  if (limits.workers == 0) {
    limits.workers = std::max(8u, std::max(1u, std::thread::hardware_concurrency()) - 1);
  }
  limits.maxBodyBytes = kMaxBodyBytes;
  std::string headers;
  for (const auto& [name, value] : kCommonHeaders)
    headers += fmt::format("{}: {}\r\n", name, value);
  impl_->gate = std::make_unique<Gate>(
      limits, [this](int fd, size_t length) { impl_->server.AnswerWhole(fd, length); }, headers);
  Gate* gate = impl_->gate.get();
  impl_->server.new_task_queue = [gate] { return new ToGate(gate); };
  impl_->server.listen_after_bind();
  gate->Shutdown();
}

void Dashboard::Stop() { impl_->server.stop(); }

}  // namespace rosterctl::serve
