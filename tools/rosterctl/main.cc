// rosterctl: drives roster's exported functions against a console root.
// Every failure ends with one line on stderr and a non-zero exit status:
// 2 for a bad command line, 1 for anything else. Under --json that line is
// a JSON object.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "roster/version.h"
#include "tools/rosterctl/commands.h"
#include "tools/rosterctl/context.h"
#include "tools/rosterctl/contexts.h"
#include "tools/rosterctl/docs.h"
#include "tools/rosterctl/json_form.h"
#include "tools/rosterctl/output.h"
#include "tools/rosterctl/suggest.h"

namespace {

using AddGroup = void (*)(CLI::App&, rosterctl::Context&);

// The shared signature lets main register these in a loop, in this order. AddDocsCommands takes no
// context, so it is called on its own.
constexpr AddGroup kGroups[] = {
    rosterctl::AddInitCommand,   rosterctl::AddTableCommands,   rosterctl::AddClientCommands,
    rosterctl::AddSeedCommand,   rosterctl::AddTraceCommand,    rosterctl::AddDemoCommand,
    rosterctl::AddGroupCommands, rosterctl::AddSummaryCommands, rosterctl::AddPruneCommand,
    rosterctl::AddEventsCommand, rosterctl::AddDbCommands,      rosterctl::AddContextCommands,
};

// Whether the command line asked for JSON, also when it did not parse.
bool WantsJson(int argc, char** argv) {
  // Reads the raw words, because a parse that throws may not have set ctx.json yet. The scan stops
  // at "--", after which words are no longer options. Both `--format=json` and `--format json`
  // count.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") break;
    if (word == "--json" || word == "--format=json" || word == "--format=record") return true;
    if (word == "--format" && i + 1 < argc) {
      const std::string form = argv[i + 1];
      if (form == "json" || form == "record") return true;
    }
  }
  return false;
}

int Fail(bool json, const std::string& message, int code) {
  if (json) {
    // The exit code is also written into the object. The indent of -1 keeps the message on one
    // line of output.
    std::fprintf(
        stderr, "%s\n",
        rosterctl::JsonText(rosterctl::ErrorJson(message, code, std::nullopt), -1).c_str());
  } else {
    // Asks about stderr, where the message goes, so redirecting stdout does not affect the colour.
    const bool colour = rosterctl::ColourOn(stderr);
    std::fprintf(stderr, "%srosterctl:%s %s\n", colour ? "\033[31m" : "", colour ? "\033[0m" : "",
                 message.c_str());
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Drives the roster client table library against a console root."};
  app.name("rosterctl");
  // The options and callbacks below keep references into ctx, so it has to outlive the parse.
  rosterctl::Context ctx;
  app.add_option("--root", ctx.rootOption,
                 "console root folder (default: ROSTER_CONSOLE_ROOT, else the context file's "
                 "default context, else $XDG_DATA_HOME/roster/console or "
                 "~/.local/share/roster/console)");
  app.add_option("--context", ctx.contextOption, "a console root named in the context file");
  app.add_option("--config", ctx.configOption,
                 "the context file (default: ROSTERCTL_CONFIG, else "
                 "~/.config/roster/rosterctl.toml)");
  app.add_flag("--json", ctx.json, "print JSON instead of a table (--format json)");
  app.add_option("--format", ctx.format,
                 "text (the default); json, the readable JSON form; record, the byte-exact JSON "
                 "form of a record where a command prints records (else json), for round trips")
      ->check(CLI::IsMember({"text", "json", "record"}))
      ->each([&ctx](const std::string& form) {
        // "record" sets both flags and "json" only the first, so code that tests ctx.json alone
        // covers both forms. "text" clears both.
        ctx.json = form != "text";
        ctx.record = form == "record";
      });
  app.add_flag("-q,--quiet", ctx.quiet, "print nothing but failures");
  app.add_flag("-v,--verbose", ctx.verbose, "print every item of a long operation");
  app.set_version_flag("--version", std::string("rosterctl ") + ROSTER_VERSION_STRING +
                                        " (libraries " + RosterGetVersion() + ")");
  app.require_subcommand(1);
  // Lets global options follow the subcommand, as in `rosterctl prune --json`. Subcommands inherit
  // this setting when they are created, so it has to come before the loop.
  app.fallthrough();
  for (AddGroup add : kGroups) add(app, ctx);
#ifdef ROSTERCTL_SERVE  // where the build has cpp-httplib
  rosterctl::AddServeCommand(app, ctx);
#endif
  rosterctl::AddDocsCommands(app);
  const bool json = WantsJson(argc, argv);
  try {
    app.parse(argc, argv);
    if (ctx.quiet && ctx.verbose) return Fail(json, "give --quiet or --verbose, not both", 2);
  } catch (const CLI::CallForHelp& e) {
    // Help and version requests arrive as exceptions derived from ParseError. Their handlers must
    // stand before that one, or `--help` would end as a bad command line with status 2.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Gets the words without the program name. When it has no explanation to offer, the parser's
    // own message is used.
    const auto mistype = rosterctl::ExplainMistype(app, args);
    return Fail(json, (mistype ? *mistype : std::string(e.what())) + " (see --help)", 2);
  } catch (const rosterctl::Failure& e) {
    // A Failure brings its own exit status, while other exceptions below end with 1.
    return Fail(json, e.what(), e.code());
  } catch (const std::exception& e) {
    return Fail(json, e.what(), 1);
  }
  return 0;
}
