// rosterctl summary and health: the dashboard's figures (dashboard.h).
#include <memory>

#include "tools/rosterctl/commands.h"
#include "tools/rosterctl/dashboard.h"
#include "tools/rosterctl/output.h"

namespace rosterctl {
namespace {

// Registers two commands that read dashboard figures and print them as JSON or text. Registration
// only binds the options; the work is done later in the callbacks, which prepare the context, then
// read, then print.
struct SummaryOptions {
  DWORD hours = 24;
  long limit = 20;
};

}  // namespace

void AddSummaryCommands(CLI::App& app, Context& ctx) {
  // On the heap because the parser fills in the values after this function has returned; the
  // callback's copy of the pointer keeps them alive.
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
  // The context is captured by reference, so it must outlive the app's parsing.
  cmd->callback([&ctx, o] {
    ctx.PrepareLaidOut();
    const Dashboard d = ReadDashboard(o->hours);
    ctx.json ? PrintJson(DashboardJson(d, o->limit)) : PrintDashboard(d, o->limit);
  });

  // Kept apart from the summary's options, so each command has its own --hours.
  auto hours = std::make_shared<DWORD>(24);
  cmd = app.add_subcommand("health", "The dashboard's health panel (GetORVHealthSummary)");
  cmd->add_option("--hours", *hours, "up to date: last update at most this many hours ago")
      ->check(CLI::Range(0u, 0xFFFFFFFFu))
      ->capture_default_str();
  cmd->callback([&ctx, hours] {
    ctx.PrepareLaidOut();
    const HEALTHSUMMARY h = ReadHealth(*hours);
    ctx.json ? PrintJson(HealthJson(h, *hours)) : PrintHealth(h, *hours);
  });
}

}  // namespace rosterctl
