// rosterctl summary and health: the dashboard's figures (dashboard.h).
#include <fmt/core.h>

#include <ctime>
#include <memory>

#include "tools/rosterctl/commands.h"
#include "tools/rosterctl/dashboard.h"
#include "tools/rosterctl/defaults.h"
#include "tools/rosterctl/json_form.h"
#include "tools/rosterctl/output.h"
#include "tools/rosterctl/text.h"
#include "tools/rosterctl/trends.h"

namespace rosterctl {
namespace {

// Filled by the parser and read in the summary callback. The defaults here are also the ones that
// the help shows where capture_default_str() is called.
struct SummaryOptions {
  DWORD hours = kDefaultUpToDateHours;
  long limit = 20;
  bool snapshot = false;
  std::string history;  // "", day, week, month
  DWORD keepDays = kDefaultKeepDays;
};

// The counts of both summaries at `hours`, stamped now.
SUMMARYSNAPSHOT TakeSnapshot(DWORD hours) {
  const SummaryFigures d = ReadDashboard(hours);
  // Keep these fields in step with FromSummary() in serve_trends.cc: both fill the same kind of
  // snapshot for KeepSnapshot(), and a field counted differently here would make the history
  // inconsistent.
  SUMMARYSNAPSHOT s{};
  s.tTime = static_cast<int64_t>(std::time(nullptr));
  s.dwHours = hours;
  s.dwTotalClients = d.summary.dwTotalClients;
  s.dwConnectedClients = d.summary.dwConnectedClients;
  s.dwDisconnectedClients = d.summary.dwDisconnectedClients;
  s.dwUpToDateClients = d.summary.dwUpToDateClients;
  // Without a protected client the second summary fails: then the first's
  // outdated ranges are the count, and nobody is inactive by it.
  s.dwOutdatedClients = d.ex
                            ? Val(d.ex->dwOutdatedClients)
                            : Val(d.summary.dwOutdated72To186) + Val(d.summary.dwOutdated186To360) +
                                  Val(d.summary.dwOutdated360Plus);
  // A 0 is kept both when nobody is inactive and when there is no second summary; the history does
  // not tell the two apart.
  s.dwInactiveClients = d.ex ? Val(d.ex->dwDashboardD) : 0;
  return s;
}

void PrintHistory(Context& ctx, const std::string& range) {
  int64_t since = 0;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // The option has no check of its own in the parser, so a wrong word is found here, before the
  // database is read or anything printed.
  if (!RangeStart(range, now, &since)) {
    throw Failure("--history takes day, week or month: " + range, 2);
  }
  const std::vector<SUMMARYSNAPSHOT> snapshots = ReadSnapshots(since);
  if (ctx.json) {
    // An empty history still prints a full object, with count 0 and an empty array, and no hint,
    // so that the output stays valid JSON.
    Json rows = Json::array();
    for (const SUMMARYSNAPSHOT& s : snapshots) rows.push_back(SnapshotJson(s));
    PrintJson({{"range", range}, {"count", snapshots.size()}, {"snapshots", rows}});
    return;
  }
  Table table({"TIME (UTC)", "HOURS", "CLIENTS", "CONNECTED", "DISCONNECTED", "UP TO DATE",
               "OUTDATED", "INACTIVE"});
  for (const SUMMARYSNAPSHOT& s : snapshots) {
    // The table goes through the same JSON form, so both outputs show the same values. The time is
    // taken as a string because dump() would put quotes around it; the numbers can be dumped as
    // they are.
    const Json j = SnapshotJson(s);
    table.Row({j["time"].get<std::string>(), j["hours"].dump(), j["total"].dump(),
               j["connected"].dump(), j["disconnected"].dump(), j["upToDate"].dump(),
               j["outdated"].dump(), j["inactive"].dump()});
  }
  table.Print();
  if (snapshots.empty() && ctx.verbosity() != Verbosity::kQuiet) {
    fmt::print(
        "no snapshot in the last {}: `rosterctl serve` takes one every {} minutes, "
        "`rosterctl summary --snapshot` one now\n",
        range, kDefaultSnapshotMinutes);
  }
}

}  // namespace

void AddSummaryCommands(CLI::App& app, Context& ctx) {
  // The parser keeps references to these fields and fills them after this function has returned.
  // The callback's copy of the shared_ptr keeps them alive until then; ctx is held by reference
  // and must outlive the app.
  auto o = std::make_shared<SummaryOptions>();
  CLI::App* cmd =
      app.add_subcommand("summary",
                         "Dashboard figures (GetClientTableSummary with the disconnected clients, "
                         "GetClientTableSummaryEx)");
  cmd->add_option("--hours", o->hours,
                  "up to date: last update at most this many hours ago; inactive: no connection "
                  "for more")
      ->check(CLI::Range(0u, 0xFFFFFFFFu))
      ->capture_default_str();
  cmd->add_option("-n,--limit", o->limit, "disconnected clients to list (0: all, -1: none)")
      ->check(CLI::Range(-1L, 0x7FFFFFFFL))
      ->capture_default_str();
  cmd->add_flag("--snapshot", o->snapshot,
                "keep the counts in the console's history now (what serve does every few minutes)");
  cmd->add_option("--keep-days", o->keepDays, "with --snapshot: drop snapshots older than this")
      ->capture_default_str();
  cmd->add_option("--history", o->history, "the kept counts of the last day, week or month");
  cmd->callback([&ctx, o] {
    ctx.PrepareLaidOut();
    // The first mode that applies wins: --history, then --snapshot, then the plain summary. With
    // --history, the hours, the limit and --snapshot have no effect.
    if (!o->history.empty()) return PrintHistory(ctx, o->history);
    if (o->snapshot) {
      const SUMMARYSNAPSHOT s = TakeSnapshot(o->hours);
      KeepSnapshot(s, o->keepDays);
      if (ctx.json) return PrintJson(SnapshotJson(s));
      if (ctx.verbosity() != Verbosity::kQuiet) {
        fmt::print("kept the counts of {} clients in the history\n", Val(s.dwTotalClients));
      }
      return;
    }
    SummaryFigures d = ReadDashboard(o->hours);
    // The limit passed to SummaryJson() below is 0 for both 0 (all) and -1 (none), so this flag is
    // what tells them apart: 20 gives true and 20, 0 gives true and 0, -1 gives false and 0.
    d.disconnectedListed = o->limit >= 0;
    ctx.json ? PrintJson(SummaryJson(d, o->limit > 0 ? static_cast<size_t>(o->limit) : 0))
             : PrintDashboard(d, o->limit);
  });

  // Separate from the summary's hours, so that neither subcommand's option changes the other's;
  // shared for the same reason as the options above.
  auto hours = std::make_shared<DWORD>(kDefaultUpToDateHours);
  cmd = app.add_subcommand("health", "The dashboard's health panel (GetORVHealthSummary)");
  cmd->add_option("--hours", *hours, "up to date: last update at most this many hours ago")
      ->check(CLI::Range(0u, 0xFFFFFFFFu))
      ->capture_default_str();
  cmd->callback([&ctx, hours] {
    ctx.PrepareLaidOut();
    // Read once and passed on with the hours that it was asked for, so that either output can name
    // the threshold behind its figures.
    const HEALTHSUMMARY h = ReadHealth(*hours);
    ctx.json ? PrintJson(HealthJson(h, *hours)) : PrintHealth(h, *hours);
  });
}

}  // namespace rosterctl
