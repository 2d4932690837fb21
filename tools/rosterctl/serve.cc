// rosterctl serve: the console's web dashboard on this console root, until
// SIGINT or SIGTERM. Loopback and read-only unless told otherwise.
#include <fmt/core.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "tools/rosterctl/commands.h"
#include "tools/rosterctl/serve_server.h"
#include "tools/rosterctl/serve_trends.h"
#include "tools/rosterctl/trends.h"
#include "tools/rosterctl/text.h"

namespace rosterctl {
namespace {

// The initial values are also the defaults shown in the help, so they have to be set before the
// options are registered.
struct ServeArgs {
  std::string listen = "127.0.0.1:8080";
  bool allowChanges = false;
  std::vector<std::string> allowHosts;
  DWORD snapshotMinutes = kDefaultSnapshotMinutes;
  DWORD keepDays = kDefaultKeepDays;
};

// HOST:PORT, [V6]:PORT; port 0 takes any free one.
serve::ServeOptions ParseListen(const std::string& text) {
  serve::ServeOptions o;
  // The last colon separates the port, since an IPv6 address has colons of its own. "[::1]:8080"
  // splits into "[::1]" and "8080", and the brackets then come off to leave "::1". A text such as
  // ":8080", with no host, is refused.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    throw Failure("--listen takes HOST:PORT: " + text, 2);
  }
  o.host = text.substr(0, colon);
  if (o.host.size() > 2 && o.host.front() == '[' && o.host.back() == ']') {
    o.host = o.host.substr(1, o.host.size() - 2);
  }
  const auto port = ParseNumber(text.substr(colon + 1), 65535);
  // The second test admits decimal digits only, whatever other forms ParseNumber may read.
  if (!port || text.substr(colon + 1).find_first_not_of("0123456789") != std::string::npos) {
    throw Failure("--listen takes a port from 0 to 65535: " + text, 2);
  }
  o.port = static_cast<int>(*port);
  return o;
}

void Serve(Context& ctx, const ServeArgs& args) {
  // The address is parsed before the console root is prepared, so a mistyped --listen fails first.
  serve::ServeOptions options = ParseListen(args.listen);
  options.allowChanges = args.allowChanges;
  options.allowHosts = args.allowHosts;
  if (options.allowChanges) options.token = serve::NewToken();
  ctx.PrepareLaidOut();

  // The signals go to one waiting thread, which stops the server.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Has to come before any thread is started here: new threads inherit the mask, and a thread
  // without it could take the signal and end the process by its default action. Blocked signals
  // stay pending until sigwait collects them.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  serve::Dashboard dashboard(options);
  // Bind returns the port in use, which the printed URL needs when port 0 was asked for.
  const int port = dashboard.Bind();
  const bool v6 = options.host.find(':') != std::string::npos;
  const std::string url =
      fmt::format("http://{}{}{}:{}/", v6 ? "[" : "", options.host, v6 ? "]" : "", port);
  if (!serve::IsLoopback(options.host)) {
    std::fprintf(stderr, "rosterctl: warning: %s is reachable from other machines\n",
                 options.host.c_str());
  }
  fmt::print("serving {} on {} ({})\n", ctx.root, url,
             options.allowChanges ? "changes allowed" : "read-only");
  if (options.allowChanges) fmt::print("change token: {}\n", options.token);
  std::fflush(stdout);

  // A stop asked before the server runs would be lost: it is asked again
  // until Run has returned.
  std::atomic<bool> ran{false};
  // The thread uses dashboard and ran by reference, so it must be joined before either goes out of
  // scope.
  std::thread waiter([&dashboard, &ran, stopSignals] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    while (!ran.load()) {
      dashboard.Stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // Declared after the dashboard and therefore destroyed before it, once the waiter has been
  // joined.
  serve::TrendRecorder trends(args.snapshotMinutes, args.keepDays);
  dashboard.Run();
  // Set before the wake-up, so that a waiter still in sigwait finds it true and leaves without
  // another Stop. If it is already past sigwait, the extra SIGTERM stays blocked and does nothing.
  ran = true;
  // Run ends only through the waiter; this wakes it should it still wait.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
}

}  // namespace

void AddServeCommand(CLI::App& app, Context& ctx) {
  // Shared with the callback, which runs after this function has returned and copies the pointer
  // to keep the arguments alive.
  auto args = std::make_shared<ServeArgs>();
  CLI::App* cmd = app.add_subcommand("serve", "Serve the web dashboard of the console root");
  cmd->add_option("--listen", args->listen, "HOST:PORT to listen on (port 0: any free port)")
      ->capture_default_str();
  cmd->add_flag("--allow-changes", args->allowChanges,
                "allow moves, policy changes and pruning, with the token printed at start");
  cmd->add_option("--allow-host", args->allowHosts,
                  "a name the Host header may give besides the listen address and localhost "
                  "(repeatable)");
  // The upper bound of 10080 minutes is one week, 7 * 24 * 60.
  cmd->add_option("--snapshot-minutes", args->snapshotMinutes,
                  "keep the summary's counts for the trends this often (0: never)")
      ->check(CLI::Range(0u, 10080u))
      ->capture_default_str();
  cmd->add_option("--keep-days", args->keepDays, "drop snapshots older than this (0: keep all)")
      ->capture_default_str();
  cmd->callback([&ctx, args] { Serve(ctx, *args); });
}

}  // namespace rosterctl
