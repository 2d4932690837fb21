// rosterctl: drives roster's exported functions against a console root.
// Every failure ends with one line on stderr and a non-zero exit status:
// 2 for a bad command line, 1 for anything else.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>

#include "tools/rosterctl/commands.h"
#include "tools/rosterctl/context.h"

namespace {

using AddGroup = void (*)(CLI::App&, rosterctl::Context&);

constexpr AddGroup kGroups[] = {
    rosterctl::AddInitCommand, rosterctl::AddTableCommands, rosterctl::AddClientCommands,
    rosterctl::AddSeedCommand, rosterctl::AddTraceCommand,  rosterctl::AddDemoCommand,
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Drives the roster client table library against a console root."};
  app.name("rosterctl");
  rosterctl::Context ctx;
  app.add_option("--root", ctx.rootOption,
                 "console root folder (default: ROSTER_CONSOLE_ROOT, else "
                 "$XDG_DATA_HOME/roster/console or ~/.local/share/roster/console)");
  app.add_flag("--json", ctx.json, "print JSON instead of a table");
  app.require_subcommand(1);
  app.fallthrough();
  for (AddGroup add : kGroups) add(app, ctx);
#ifdef ROSTERCTL_SERVE  // where the build has cpp-httplib
  rosterctl::AddServeCommand(app, ctx);
#endif
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "rosterctl: %s (see --help)\n", e.what());
    return 2;
  } catch (const rosterctl::Failure& e) {
    std::fprintf(stderr, "rosterctl: %s\n", e.what());
    return e.code();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rosterctl: %s\n", e.what());
    return 1;
  }
  return 0;
}
