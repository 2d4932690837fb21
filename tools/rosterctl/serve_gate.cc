// The connection gate (serve_gate.h). One thread polls every waiting
// connection: it peeks at what has arrived (nothing is read before a worker
// takes the request) and sets the socket's low-water mark one byte above
// it, so that poll wakes it only for more. Answers of its own are sent
// without blocking; the rest a client still sends is read and dropped for
// a moment (closing a socket with unread data would reset the answer).
#include "tools/rosterctl/serve_gate.h"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tools/rosterctl/json_form.h"

namespace rosterctl::serve {
namespace {

using Clock = std::chrono::steady_clock;

// How long a refused connection is drained before it is closed.
constexpr auto kLinger = std::chrono::seconds(1);
constexpr size_t kMaxChunkLine = 64;

bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<uint64_t> Decimal(std::string_view s) {
  if (s.empty() || s.size() > 18) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

Arrival Refused(int status, const char* message) { return {Arrival::kRefused, status, message}; }

// The chunks from `p` on: whole once the last chunk and the trailers'
// empty line are there.
Arrival ReadChunks(std::string_view b, size_t p, size_t maxBody) {
  uint64_t total = 0;
  for (;;) {
    const size_t eol = b.find("\r\n", p);
    if (eol == std::string_view::npos) {
      return b.size() - p > kMaxChunkLine ? Refused(400, "malformed chunked body") : Arrival{};
    }
    if (eol - p > kMaxChunkLine) return Refused(400, "malformed chunked body");
    uint64_t size = 0;
    size_t digits = 0;
    for (size_t i = p; i < eol && b[i] != ';'; ++i, ++digits) {
      const char c = b[i];
      const int v = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (v < 0) return Refused(400, "malformed chunked body");
      if (digits < 12) size = size * 16 + static_cast<uint64_t>(v);
      if (digits >= 12) size = maxBody + 1;  // more than any bound
    }
    if (digits == 0) return Refused(400, "malformed chunked body");
    total += size;
    if (total > maxBody) return Refused(413, "request too large");
    p = eol + 2;
    if (size == 0) {
      for (;;) {
        const size_t end = b.find("\r\n", p);
        if (end == std::string_view::npos) return {};
        if (end == p) return {Arrival::kWhole, 0, "", end + 2};
        p = end + 2;
      }
    }
    if (b.size() < p + size + 2) return {};
    if (b.substr(p + size, 2) != "\r\n") return Refused(400, "malformed chunked body");
    p += size + 2;
  }
}

}  // namespace

Arrival ReadArrival(std::string_view b, const GateLimits& limits) {
  const size_t end = b.find("\r\n\r\n");
  if (end == std::string_view::npos || end + 4 > limits.maxHeadBytes) {
    if (end == std::string_view::npos && b.size() < limits.maxHeadBytes) return {};
    return Refused(431, "request head too large");
  }
  // Lines end in CR LF only, and hold no other control byte but a tab: a
  // bare LF is a line end to the HTTP library, and the two readers must
  // take the head apart alike.
  for (size_t i = 0; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(b[i]);
    const bool lineEnd = c == '\r' && b[i + 1] == '\n';
    if (lineEnd) {
      ++i;
      continue;
    }
    if (c == 0x7F || (c < 0x20 && c != '\t')) return Refused(400, "malformed request head");
  }
  std::optional<uint64_t> length;
  bool chunked = false;
  size_t pos = b.find("\r\n") + 2;  // past the request line
  while (pos < end + 2) {
    const size_t eol = b.find("\r\n", pos);
    const std::string_view line = b.substr(pos, eol - pos);
    pos = eol + 2;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // the HTTP library refuses it
    const std::string_view name = line.substr(0, colon);
    // No blank may precede the colon: two readers could take it apart
    // differently.
    if (name != Trim(name)) return Refused(400, "malformed request head");
    const std::string_view value = Trim(line.substr(colon + 1));
    if (SameLetters(name, "content-length")) {
      const auto n = Decimal(value);
      if (!n || (length && *length != *n)) return Refused(400, "malformed Content-Length");
      length = n;
    } else if (SameLetters(name, "transfer-encoding")) {
      if (!SameLetters(value, "chunked") || chunked) {
        return Refused(501, "only the chunked transfer coding is taken");
      }
      chunked = true;
    }
  }
  if (chunked && length) return Refused(400, "both Content-Length and chunked");
  const size_t body = end + 4;
  if (length) {
    if (*length > limits.maxBodyBytes) return Refused(413, "request too large");
    if (b.size() - body < *length) return {};
    return {Arrival::kWhole, 0, "", body + static_cast<size_t>(*length)};
  }
  // Neither: no body at all.
  if (!chunked) return {Arrival::kWhole, 0, "", body};
  return ReadChunks(b, body, limits.maxBodyBytes);
}

namespace {

const char* Reason(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    default:
      return "Service Unavailable";
  }
}

// The address a connection comes from, as text (an IPv4 peer on an IPv6
// socket as its IPv4 form).
std::string PeerOf(int fd) {
  sockaddr_storage addr{};
  socklen_t size = sizeof addr;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) return "";
  char text[INET6_ADDRSTRLEN] = "";
  if (addr.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
  } else if (addr.ss_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
      inet_ntop(AF_INET, &a.s6_addr[12], text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &a, text, sizeof text);
    }
  }
  return text;
}

void SetLowWater(int fd, size_t bytes) {
  const int value = static_cast<int>(bytes);
  setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value);
}

struct Waiting {
  int fd = -1;
  std::string peer;
  Clock::time_point deadline;
  size_t seen = 0;
  bool counted = true;   // holds a place in the connection counts
  bool closing = false;  // answered; what still comes is dropped
  bool continued = false;
};

struct Ready {
  int fd = -1;
  std::string peer;
  size_t length = 0;  // of the whole request
};

}  // namespace

struct Gate::Impl {
  GateLimits limits;
  std::function<void(int, size_t)> process;
  std::string headers;
  size_t peekBytes;

  std::mutex mu;
  std::condition_variable changed;
  bool stopping = false;
  std::vector<Waiting> admitted;  // from Admit, not yet polled
  std::deque<Ready> ready;
  size_t open = 0;
  size_t draining = 0;
  std::map<std::string, size_t> openByPeer;
  std::map<std::string, size_t> busyByPeer;

  int wake = -1;
  std::thread poller;
  std::vector<std::thread> workers;

  void Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wake, &one, sizeof one);
  }

  // Under mu.
  void Release(const std::string& peer) {
    --open;
    if (--openByPeer[peer] == 0) openByPeer.erase(peer);
  }

  // Sends the gate's own answer and turns the connection to draining.
  void Answer(Waiting& w, int status, const char* message) {
    const std::string body = JsonText(ErrorJson(message, std::nullopt, status)) + "\n";
    const std::string text = fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: application/json; charset=utf-8\r\n"
        "Content-Length: {}\r\nConnection: close\r\n{}\r\n{}",
        status, Reason(status), body.size(), headers, body);
    [[maybe_unused]] const ssize_t n =
        send(w.fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(w.fd, SHUT_WR);
    SetLowWater(w.fd, 1);
    w.closing = true;
    w.deadline = Clock::now() + kLinger;
    std::lock_guard<std::mutex> lock(mu);
    ++draining;
    if (w.counted) {
      Release(w.peer);
      w.counted = false;
    }
  }

  void Close(Waiting& w) {
    close(w.fd);
    w.fd = -1;
    std::lock_guard<std::mutex> lock(mu);
    if (w.closing) --draining;
    if (w.counted) {
      Release(w.peer);
      w.counted = false;
    }
  }

  // Looks at what has arrived; a connection that leaves the poller gets fd -1.
  void Look(Waiting& w, short events, std::string& buffer) {
    if (w.closing) {
      char scratch[4096];
      const ssize_t n = recv(w.fd, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) Close(w);
      return;
    }
    buffer.resize(peekBytes);
    const ssize_t n = recv(w.fd, buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n < 0) {
      if (errno != EAGAIN && errno != EINTR) Close(w);
      return;
    }
    const size_t got = static_cast<size_t>(n);
    if (got == 0) return Close(w);
    const Arrival a = ReadArrival(std::string_view(buffer.data(), got), limits);
    if (a.kind == Arrival::kWhole) {
      SetLowWater(w.fd, 1);
      std::lock_guard<std::mutex> lock(mu);
      ready.push_back({w.fd, w.peer, a.length});
      w.fd = -1;  // the worker's now, still counted until it is done
      changed.notify_all();
      return;
    }
    if (a.kind == Arrival::kRefused) return Answer(w, a.status, a.message);
    if (got >= peekBytes) return Answer(w, 413, "request too large");
    if ((events & (POLLRDHUP | POLLHUP)) && got == w.seen) {
      return Answer(w, 400, "request ended before it was whole");
    }
    // Woken with nothing new to read (urgent data, say): never spin on it.
    if (got == w.seen) return Answer(w, 400, "malformed request");
    if (!w.continued && got > w.seen) {
      // A client that waits to be asked for its body is asked once.
      const std::string_view head(buffer.data(), got);
      const size_t end = head.find("\r\n\r\n");
      if (end != std::string_view::npos &&
          head.substr(0, end).find("100-continue") != std::string_view::npos) {
        static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        [[maybe_unused]] const ssize_t s =
            send(w.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        w.continued = true;
      }
    }
    w.seen = got;
    SetLowWater(w.fd, got + 1);
  }

  void Poll() {
    std::vector<Waiting> waiting;
    std::vector<pollfd> fds;
    std::string buffer;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (stopping) break;
        for (Waiting& w : admitted) waiting.push_back(std::move(w));
        admitted.clear();
      }
      fds.assign(1, pollfd{wake, POLLIN, 0});
      auto next = Clock::now() + std::chrono::hours(1);
      for (const Waiting& w : waiting) {
        fds.push_back({w.fd, static_cast<short>(POLLIN | POLLRDHUP), 0});
        next = std::min(next, w.deadline);
      }
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
      poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(0, wait.count())));
      if (fds[0].revents & POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = read(wake, &count, sizeof count);
      }
      const auto now = Clock::now();
      for (size_t i = 0; i < waiting.size(); ++i) {
        Waiting& w = waiting[i];
        if (now >= w.deadline) {
          if (w.closing) {
            Close(w);
          } else {
            Answer(w, 408, "the request did not arrive in time");
          }
        } else if (fds[i + 1].revents != 0) {
          Look(w, fds[i + 1].revents, buffer);
        }
      }
      std::erase_if(waiting, [](const Waiting& w) { return w.fd < 0; });
    }
    for (Waiting& w : waiting) Close(w);
  }

  // A peer may hold all workers but one: the last is kept for the others.
  bool Pick(Ready* out) {
    for (auto it = ready.begin(); it != ready.end(); ++it) {
      const auto busy = busyByPeer.find(it->peer);
      if (limits.workers > 1 && busy != busyByPeer.end() && busy->second + 1 >= limits.workers) {
        continue;
      }
      *out = std::move(*it);
      ready.erase(it);
      return true;
    }
    return false;
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      Ready r;
      changed.wait(lock, [&] { return stopping || Pick(&r); });
      if (r.fd < 0) break;  // stopping
      ++busyByPeer[r.peer];
      lock.unlock();
      process(r.fd, r.length);
      lock.lock();
      if (--busyByPeer[r.peer] == 0) busyByPeer.erase(r.peer);
      Release(r.peer);
      changed.notify_all();
    }
  }
};

Gate::Gate(const GateLimits& limits, std::function<void(int, size_t)> process, std::string headers)
    : impl_(std::make_unique<Impl>()) {
  impl_->limits = limits;
  impl_->limits.workers = std::max<size_t>(1, limits.workers);
  impl_->process = std::move(process);
  impl_->headers = std::move(headers);
  // Room for a whole head and the largest body in its smallest chunks.
  impl_->peekBytes = limits.maxHeadBytes + 8 * limits.maxBodyBytes;
  impl_->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  impl_->poller = std::thread([this] { impl_->Poll(); });
  for (size_t i = 0; i < impl_->limits.workers; ++i) {
    impl_->workers.emplace_back([this] { impl_->Work(); });
  }
}

Gate::~Gate() {
  Shutdown();
  close(impl_->wake);
}

void Gate::Admit(int fd) {
  // Urgent data stays in line: a peek then sees it like any other byte.
  const int inline_ = 1;
  setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &inline_, sizeof inline_);
  Waiting w;
  w.fd = fd;
  w.peer = PeerOf(fd);
  w.deadline = Clock::now() + impl_->limits.requestDeadline;
  const char* refusal = nullptr;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (impl_->stopping) {
      close(fd);
      return;
    }
    if (impl_->draining >= impl_->limits.maxConnections) {
      close(fd);  // a flood: no answer
      return;
    }
    if (impl_->open >= impl_->limits.maxConnections) {
      refusal = "too many connections";
    } else if (impl_->openByPeer[w.peer] >= impl_->limits.maxPerPeer) {
      refusal = "too many connections from this address";
    }
    if (impl_->openByPeer[w.peer] == 0) impl_->openByPeer.erase(w.peer);
    if (refusal == nullptr) {
      ++impl_->open;
      ++impl_->openByPeer[w.peer];
    } else {
      w.counted = false;
    }
  }
  if (refusal != nullptr) impl_->Answer(w, 503, refusal);
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->admitted.push_back(std::move(w));
  }
  impl_->Wake();
}

void Gate::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (impl_->stopping && !impl_->poller.joinable()) return;
    impl_->stopping = true;
    impl_->changed.notify_all();
  }
  impl_->Wake();
  if (impl_->poller.joinable()) impl_->poller.join();
  for (std::thread& t : impl_->workers) t.join();
  impl_->workers.clear();
  std::lock_guard<std::mutex> lock(impl_->mu);
  for (const Ready& r : impl_->ready) close(r.fd);
  impl_->ready.clear();
  for (const Waiting& w : impl_->admitted) close(w.fd);
  impl_->admitted.clear();
}

}  // namespace rosterctl::serve
