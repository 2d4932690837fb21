// The subcommand groups of rosterctl, one file each. A group adds its
// subcommands to the program; main.cc lists the groups.
#ifndef ROSTER_TOOLS_ROSTERCTL_COMMANDS_H_
#define ROSTER_TOOLS_ROSTERCTL_COMMANDS_H_

#include <CLI/CLI.hpp>

#include "tools/rosterctl/context.h"

namespace rosterctl {

void AddInitCommand(CLI::App& app, Context& ctx);      // init.cc
void AddTableCommands(CLI::App& app, Context& ctx);    // table.cc
void AddClientCommands(CLI::App& app, Context& ctx);   // client.cc
void AddSeedCommand(CLI::App& app, Context& ctx);      // seed.cc
void AddTraceCommand(CLI::App& app, Context& ctx);     // trace.cc
void AddDemoCommand(CLI::App& app, Context& ctx);      // demo.cc
void AddGroupCommands(CLI::App& app, Context& ctx);    // group.cc
void AddSummaryCommands(CLI::App& app, Context& ctx);  // summary.cc: summary, health
void AddPruneCommand(CLI::App& app, Context& ctx);     // prune.cc
void AddEventsCommand(CLI::App& app, Context& ctx);    // events.cc
void AddDbCommands(CLI::App& app, Context& ctx);       // db.cc
void AddServeCommand(CLI::App& app, Context& ctx);     // serve.cc
void AddContextCommands(CLI::App& app, Context& ctx);  // contexts.cc

}  // namespace rosterctl

#endif  // ROSTER_TOOLS_ROSTERCTL_COMMANDS_H_
