// rosterctl prune: RemoveInactiveClients, one summary line (with --verbose
// each removed client as the library reports it); --dry-run lists who would
// go and removes nothing.
#include <fmt/core.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "platform/port.h"
#include "tools/rosterctl/client_pages.h"
#include "tools/rosterctl/commands.h"
#include "tools/rosterctl/inactivity.h"
#include "tools/rosterctl/json_form.h"
#include "tools/rosterctl/output.h"
#include "tools/rosterctl/text.h"

namespace rosterctl {
namespace {

// Filled in when the command line is parsed and read by the command's callback, which picks DryRun
// or Prune by dryRun.
struct PruneOptions {
  DWORD hours = 0;
  bool dryRun = false;
};

Json Row(const CLIENTTABLEREC& rec, int64_t now) {
  Json row = ClientJson(rec);
  const std::optional<DWORD> idle = InactiveHours(rec, now);
  // A record for which InactiveHours gives no value gets null, so the key is present in every row.
  // IdleText shows the same case as "-".
  row["inactiveHours"] = idle ? Json(*idle) : Json(nullptr);
  return row;
}

std::string IdleText(const CLIENTTABLEREC& rec, int64_t now) {
  const std::optional<DWORD> idle = InactiveHours(rec, now);
  return idle ? fmt::format("{} h", *idle) : "-";
}

void DryRun(Context& ctx, DWORD hours) {
  // Taken once, so that all listed clients are measured against the same moment.
  const int64_t now = port::CurrentTime();
  if (ctx.json) {
    // The keys in PrintJson's order, the clients printed as they are found.
    fmt::print("{{\n  \"hours\": {},\n  \"dryRun\": true,\n  \"clients\": ", hours);
    // Depth 1, because the array is a member of the object whose opening was just printed by hand.
    // The count can only come after it, as it is known once the walk is over.
    StreamedJsonArray rows(1);
    ForEachWouldRemove(hours, [&](const CLIENTTABLEREC& rec) { rows.Add(Row(rec, now)); });
    rows.Finish();
    fmt::print(",\n  \"count\": {}\n}}\n", rows.size());
    return;
  }
  std::vector<std::string> columns = ClientColumns();
  columns.push_back("INACTIVE");
  StreamedTable table(columns);
  ForEachWouldRemove(hours, [&](const CLIENTTABLEREC& rec) {
    std::vector<std::string> row = ClientRow(rec);
    row.push_back(IdleText(rec, now));
    table.Row(std::move(row));
  });
  table.Finish();
  fmt::print("{} clients would be removed (inactive for more than {} hours); nothing removed\n",
             table.size(), hours);
}

void Prune(Context& ctx, DWORD hours) {
  // The bar needs a total: counted by the same rule, only where it can show.
  const uint64_t expected = isatty(STDERR_FILENO) == 1 ? CountWouldRemove(hours) : 0;
  // Off a terminal the total is 0, which does not matter: Progress then counts but does not draw.
  Progress progress("removing inactive clients", expected);
  Json rows = Json::array();
  size_t removed = 0;
  // The callback runs once for each removed client. For JSON the rows are gathered in memory and
  // printed at the end; otherwise only the count is kept.
  RemoveInactive(hours, [&](const CLIENTTABLEREC& rec) {
    ++removed;
    const int64_t now = port::CurrentTime();
    if (ctx.json) {
      rows.push_back(Row(rec, now));
    } else if (ctx.verbosity() == Verbosity::kVerbose) {
      const std::vector<std::string> cells = ClientRow(rec);
      // The bar stands on the current terminal line without a line break, so it is taken off
      // before the text goes out. The flush below puts that text on the screen before Step can
      // draw the bar again on stderr.
      progress.Clear();
      // GUID, name, IP and the last connection, as the client list shows them.
      fmt::print("removed {:<38}  {:<16}  {:<15}  last connection {} ({})\n", cells[0], cells[1],
                 cells[2], cells[8], IdleText(rec, now));
      std::fflush(stdout);
    }
    progress.Step();
  });
  // The destructor would clear the bar only after the summary had been printed, so it is cleared
  // here first.
  progress.Clear();
  // JSON is tested before the verbosity, so a quiet run with JSON still prints its document. A
  // quiet run without it prints nothing.
  if (ctx.json) {
    PrintJson({{"hours", hours}, {"dryRun", false}, {"count", removed}, {"clients", rows}});
  } else if (ctx.verbosity() == Verbosity::kQuiet) {
    return;
  } else if (removed == 0) {
    fmt::print("no client inactive for more than {} hours: nothing removed\n", hours);
  } else {
    fmt::print("{} clients removed (inactive for more than {} hours); see `rosterctl events`\n",
               removed, hours);
  }
}

}  // namespace

void AddPruneCommand(CLI::App& app, Context& ctx) {
  // The parser writes into these options after this function has returned. The callback's copy of
  // the shared pointer keeps them alive until then; ctx is held by reference and must outlive the
  // app.
  auto o = std::make_shared<PruneOptions>();
  CLI::App* cmd = app.add_subcommand(
      "prune", "Remove the clients not connected for more than --hours (RemoveInactiveClients)");
  cmd->add_option("--hours", o->hours, "whole hours since the last connection")
      ->required()
      ->check(CLI::Range(0u, 0xFFFFFFFFu));
  cmd->add_flag("--dry-run", o->dryRun, "list who would be removed; remove nothing");
  cmd->callback([&ctx, o] {
    if (o->dryRun) ReadDatabaseUnmapped();
    ctx.PrepareLaidOut();
    o->dryRun ? DryRun(ctx, o->hours) : Prune(ctx, o->hours);
  });
}

}  // namespace rosterctl
