// rosterctl events: the server event log, newest first (the last written
// first), read from its end.
#include <fmt/core.h>

#include <memory>

#include "tools/rosterctl/commands.h"
#include "tools/rosterctl/output.h"
#include "tools/rosterctl/server_events.h"

namespace rosterctl {
namespace {

// Turns the options of the events command into one query of the server event log and prints the
// result as JSON or as a table. AddEventsCommand binds the options, and Show runs once parsing has
// filled them. An empty `since` means no lower time bound.
struct EventsOptions {
  std::string since;
  size_t limit = 0;
};

void Show(Context& ctx, const EventsOptions& o) {
  std::optional<int64_t> since;
  if (!o.since.empty()) {
    // The time is parsed before the console root is prepared, so a malformed value fails with exit
    // 2 without touching the root.
    since = ParseIsoTime(o.since);
    if (!since) {
      throw Failure("--since takes an ISO time such as 2026-12-24T15:10:49Z: " + o.since, 2);
    }
  }
  ctx.PrepareLaidOut();
  const std::vector<ServerEvent> events = ReadNewestServerEvents(ctx.root, since, o.limit);
  if (ctx.json) {
    Json rows = Json::array();
    for (const ServerEvent& e : events) rows.push_back(EventJson(e.time, e.type, e.text));
    PrintJson({{"count", rows.size()}, {"events", rows}});
    return;
  }
  Table table({"TIME (UTC)", "TYPE", "MESSAGE"});
  for (const ServerEvent& e : events) {
    const std::string name = EventTypeName(e.type);
    table.Row({UtcText(e.time),
               name.empty() ? std::to_string(e.type) : fmt::format("{} ({})", e.type, name),
               e.text});
  }
  table.Print();
}

}  // namespace

void AddEventsCommand(CLI::App& app, Context& ctx) {
  auto o = std::make_shared<EventsOptions>();
  CLI::App* cmd = app.add_subcommand("events", "Show the server event log, newest first");
  cmd->add_option("--since", o->since,
                  "only entries at or after this ISO time (UTC unless it carries an offset)");
  cmd->add_option("-n,--limit", o->limit, "only the newest N entries");
  cmd->callback([&ctx, o] { Show(ctx, *o); });
}

}  // namespace rosterctl
