// The dashboard's connection gate. An accepted connection waits here, with
// no thread of its own, until its whole request (head and body) has
// arrived; only then does a worker take it. A connection that is too slow,
// too large, or one too many is answered here and closed, so slow clients
// never hold a worker.
#ifndef ROSTER_TOOLS_ROSTERCTL_SERVE_GATE_H_
#define ROSTER_TOOLS_ROSTERCTL_SERVE_GATE_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace rosterctl::serve {

struct GateLimits {
  size_t workers = 8;
  size_t maxConnections = 128;                       // open at once, from everyone
  size_t maxPerPeer = 32;                            // open at once, from one address
  std::chrono::milliseconds requestDeadline{10000};  // head and body, from the accept
  size_t maxHeadBytes = 16384;
  size_t maxBodyBytes = 4096;
};

// What a request's first bytes say: not whole yet, whole (head and body
// have arrived), or to be refused with a status and a message.
struct Arrival {
  enum Kind { kIncomplete, kWhole, kRefused } kind = kIncomplete;
  int status = 0;
  const char* message = "";
  size_t length = 0;  // kWhole: the bytes of the head and its body, no more
};
Arrival ReadArrival(std::string_view bytes, const GateLimits& limits);

class Gate {
 public:
  // `process` answers one whole request on the socket (its first `length`
  // bytes, all there) and closes it.
  // `headers` are extra response header lines ("Name: value\r\n") of the
  // gate's own answers.
  Gate(const GateLimits& limits, std::function<void(int, size_t)> process, std::string headers);
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Takes an accepted socket; never blocks.
  void Admit(int fd);
  // Closes every waiting connection and waits for the workers' last ones.
  void Shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rosterctl::serve

#endif  // ROSTER_TOOLS_ROSTERCTL_SERVE_GATE_H_
