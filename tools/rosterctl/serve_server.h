// The dashboard's HTTP server: the built-in page and the JSON API, read-only
// unless changes were allowed, and then a change needs the start token.
#ifndef ROSTER_TOOLS_ROSTERCTL_SERVE_SERVER_H_
#define ROSTER_TOOLS_ROSTERCTL_SERVE_SERVER_H_

#include <memory>
#include <string>
#include <vector>

#include "tools/rosterctl/serve_gate.h"

namespace rosterctl::serve {

// The header that carries the token of a change.
inline constexpr const char* kTokenHeader = "X-Roster-Token";

struct ServeOptions {
  std::string host = "127.0.0.1";
  int port = 8080;  // 0: any free port
  bool allowChanges = false;
  std::string token;  // required with allowChanges
  // Host header names accepted besides the listen address and localhost.
  std::vector<std::string> allowHosts;
  // Connections and deadlines; workers 0 is one per core but one, at least 8.
  GateLimits limits{.workers = 0};
  // The least time between two computations of a summary.
  std::chrono::milliseconds summaryInterval{1000};
};

// 64 hex digits from /dev/urandom; throws when it cannot be read.
std::string NewToken();
// Equal texts, in a time that depends on their length only.
bool SameToken(const std::string& given, const std::string& expected);
bool IsLoopback(const std::string& host);
// Whether a Host header names this server: the listen address, localhost
// or one of `allowed` (any port, letters in any case).
bool HostAllowed(const std::string& header, const std::string& listenHost,
                 const std::vector<std::string>& allowed);

class Dashboard {
 public:
  explicit Dashboard(ServeOptions options);
  ~Dashboard();
  Dashboard(const Dashboard&) = delete;
  Dashboard& operator=(const Dashboard&) = delete;

  // Binds the address; returns the port (the chosen one for port 0).
  // Throws rosterctl::Failure when the address cannot be had.
  int Bind();
  // Answers requests until Stop(); call after Bind().
  void Run();
  // From any thread; Run() returns soon after.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rosterctl::serve

#endif  // ROSTER_TOOLS_ROSTERCTL_SERVE_SERVER_H_
