// rosterctl init: lays out a console root; a second run changes nothing.
#include <fmt/core.h>

#include <memory>

#include "tools/rosterctl/commands.h"
#include "tools/rosterctl/console_root.h"
#include "tools/rosterctl/output.h"
#include "tools/rosterctl/text.h"

namespace rosterctl {

// The option value lives in a shared_ptr because CLI11 writes it while main parses the command
// line, long after this function has returned. The callback holds a second reference, while ctx is
// held by reference and has to outlive the parse.
void AddInitCommand(CLI::App& app, Context& ctx) {
  auto modules = std::make_shared<std::string>();
  CLI::App* cmd = app.add_subcommand(
      "init", "Lay out a console root: folders, client database, modules, update status file");
  cmd->add_option("--modules", *modules,
                  "folder whose modules and event message file are copied in (default: the "
                  "build's or the installed package's)");
  cmd->callback([&ctx, modules] {
    ctx.Prepare();
    const std::string folder = FindModuleFolder(*modules);
    const std::vector<LayoutStep> steps = LayOutConsoleRoot(ctx.root, folder);
    // Both forms report the same steps. An empty list means that the root was already laid out,
    // which JSON shows as "changed": false with an empty "steps" array and the text form as a
    // single line.
    if (ctx.json) {
      Json j;
      j["root"] = ctx.root;
      j["changed"] = !steps.empty();
      // An empty folder name means that no module folder was found. JSON gives null for it, so a
      // program need not tell an empty path from a real one.
      j["moduleFolder"] = folder.empty() ? Json(nullptr) : Json(folder);
      j["steps"] = Json::array();
      for (const LayoutStep& s : steps) {
        j["steps"].push_back({{"action", s.action}, {"what", s.what}, {"path", s.path}});
      }
      PrintJson(j);
      return;
    }
    if (steps.empty()) {
      fmt::print("console root {} is already laid out: nothing changed\n", ctx.root);
      return;
    }
    fmt::print("console root {}\n", ctx.root);
    Table table({"DONE", "WHAT", "PATH"});
    for (const LayoutStep& s : steps) table.Row({s.action, s.what, s.path});
    table.Print();
    if (folder.empty()) fmt::print("no module folder found: no modules copied\n");
    fmt::print("export ROSTER_CONSOLE_ROOT={}\n", ShellQuote(ctx.root));
  });
}

}  // namespace rosterctl
