// rosterctl seed: groups and clients for a console (seeding.h).
#include <fmt/core.h>

#include <memory>

#include "tools/rosterctl/commands.h"
#include "tools/rosterctl/output.h"
#include "tools/rosterctl/seeding.h"

namespace rosterctl {

// Registers the `seed` subcommand. CLI11 writes the options into a SeedPlan, and the callback,
// which runs once they have passed their checks, prepares the console root, gives the plan to Seed
// and prints the counts as JSON or as one sentence. A Failure thrown by Seed leaves the callback
// before any count is printed.
void AddSeedCommand(CLI::App& app, Context& ctx) {
  // The callback runs after this function has returned, so it shares ownership of the plan that
  // the options write into.
  auto plan = std::make_shared<SeedPlan>();
  CLI::App* cmd = app.add_subcommand("seed", "Put groups and clients into the console");
  cmd->add_option("-n,--clients", plan->clients, "clients to add")
      ->check(CLI::Range(0, 1000000))
      ->capture_default_str();
  // The upper bound keeps each group ID within a WORD, which Seed and SeedClient cast to.
  cmd->add_option("-g,--groups", plan->groups, "groups 1..N, policy = group ID")
      ->check(CLI::Range(0, 0xFFFE))
      ->capture_default_str();
  cmd->add_option("-p,--prefix", plan->prefix, "GUID prefix; 12 digits and } follow")
      ->check([](const std::string& p) {
        // CLI11 takes an empty string from a validator as acceptance and other text as the error
        // to show.
        return p.size() <= kMaxGuidPrefix ? std::string()
                                          : fmt::format("at most {} characters", kMaxGuidPrefix);
      })
      ->capture_default_str();
  cmd->add_option("--flat", plan->flat, "of them, the first N also into roster.dat by IP")
      ->check(CLI::Range(0, 100000))
      ->capture_default_str();
  cmd->callback([&ctx, plan] {
    ctx.PrepareLaidOut();
    const SeedResult r = Seed(*plan);
    if (ctx.json) {
      PrintJson({{"groupsAdded", r.groupsAdded},
                 {"clientsAdded", r.clientsAdded},
                 {"flatWritten", r.flatWritten}});
      return;
    }
    fmt::print(
        "{} groups added ({} asked for, existing ones kept); {} clients added; {} written "
        "to roster.dat\n",
        r.groupsAdded, plan->groups, r.clientsAdded, r.flatWritten);
  });
}

}  // namespace rosterctl
