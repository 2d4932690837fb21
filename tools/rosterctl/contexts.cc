// The context file of rosterctl, read with CLI11's TOML reader.
#include "tools/rosterctl/contexts.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tools/rosterctl/commands.h"
#include "tools/rosterctl/context.h"
#include "tools/rosterctl/output.h"
#include "tools/rosterctl/suggest.h"

namespace rosterctl {

// The first usable source wins, and whether the file exists is not checked here. The result is
// empty when no source gives a path.
std::string ContextFilePath(const std::string& option) {
  if (!option.empty()) return option;
  if (const char* env = std::getenv("ROSTERCTL_CONFIG"); env && *env) return env;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    return std::string(xdg) + "/roster/rosterctl.toml";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::string(home) + "/.config/roster/rosterctl.toml";
  }
  return "";
}

namespace {

std::string Unquote(std::string value) {
  // Strips one matching pair of quotes; a lone quote or an unmatched pair stays as it is. Escapes
  // inside are not decoded.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

ContextFile ReadContextFile(const std::string& option) {
  ContextFile file;
  const std::string path = ContextFilePath(option);
  const bool named = !option.empty() || std::getenv("ROSTERCTL_CONFIG") != nullptr;
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) {
    // A file named by option must exist; when none is named, a missing file gives an empty
    // ContextFile, whose empty `path` tells callers that nothing was read.
    if (named && !path.empty()) throw Failure("configuration file " + path + " does not exist", 2);
    return file;
  }
  std::ifstream in(path);
  if (!in) throw Failure("cannot read configuration file " + path);
  file.path = path;
  std::vector<CLI::ConfigItem> items;
  try {
    items = CLI::ConfigTOML().from_config(in);
  } catch (const CLI::Error& e) {
    throw Failure(path + ": " + e.what());
  }
  for (const CLI::ConfigItem& item : items) {
    // The reader reports section openings and closings as items of their own.
    if (item.name == "++" || item.name == "--") continue;
    const std::string value = item.inputs.empty() ? "" : Unquote(item.inputs.front());
    // `parents` holds the section path: `root` under [contexts.lab] arrives with the parents
    // contexts and lab, and sets roots["lab"]. A top-level `context` has none.
    if (item.parents.empty() && item.name == "context") {
      file.defaultName = value;
    } else if (item.parents.size() == 2 && item.parents[0] == "contexts" && item.name == "root") {
      file.roots[item.parents[1]] = value;
    } else if (item.parents.size() == 1 && item.parents[0] == "contexts") {
      continue;  // [contexts] alone
    } else {
      throw Failure(path + ": unknown setting " + item.fullname() +
                    " (give context = NAME and [contexts.NAME] root = DIR)");
    }
  }
  for (const auto& [name, root] : file.roots) {
    // Prepare() takes an empty root as not given, so letting one through would send --context on
    // to ROSTER_CONSOLE_ROOT without a word.
    if (root.empty()) throw Failure(path + ": context " + name + " has no root");
  }
  return file;
}

std::string ContextRoot(const ContextFile& file, const std::string& name) {
  const auto found = file.roots.find(name);
  if (found != file.roots.end()) {
    const std::string& root = found->second;
    const char* home = std::getenv("HOME");
    // No shell expands a path from the file, so a leading ~/ is replaced here: with HOME=/home/u,
    // ~/lab becomes /home/u/lab. A bare ~ or ~name is kept as written.
    if (root.rfind("~/", 0) == 0 && home && *home) return home + root.substr(1);
    return root;
  }
  if (file.path.empty()) {
    // A named file that is missing has already failed in ReadContextFile(), so the path shown is
    // the default one.
    throw Failure(
        "no context " + name + ": there is no configuration file (" + ContextFilePath("") + ")", 2);
  }
  std::vector<std::string> names;
  std::string listed;
  for (const auto& [known, root] : file.roots) {
    names.push_back(known);
    listed += (listed.empty() ? "" : ", ") + known;
  }
  // A near name is suggested in place of the full list, which is the fallback.
  const auto near = Nearest(name, names);
  throw Failure("no context " + name + " in " + file.path +
                    (near             ? " (did you mean " + *near + "?)"
                     : listed.empty() ? ""
                                      : " (it has " + listed + ")"),
                2);
}

void AddContextCommands(CLI::App& app, Context& ctx) {
  CLI::App* group = app.add_subcommand("context", "The named console roots of the context file");
  group->require_subcommand(1);
  CLI::App* list = group->add_subcommand("list", "List the contexts and the root each names");
  // Runs while the app parses, so `ctx` must outlive that. Prepare() is not called: listing works
  // even when no console root can be resolved.
  list->callback([&ctx] {
    const ContextFile file = ReadContextFile(ctx.configOption);
    if (ctx.json) {
      Json contexts = Json::array();
      for (const auto& [name, root] : file.roots) {
        // Roots are printed as the file has them, with ~/ unexpanded. When the default names no
        // listed context, none is marked.
        contexts.push_back({{"name", name}, {"root", root}, {"default", name == file.defaultName}});
      }
      PrintJson(
          {{"file", file.path.empty() ? Json(nullptr) : Json(file.path)}, {"contexts", contexts}});
      return;
    }
    if (file.path.empty()) {
      fmt::print("no context file ({})\n", ContextFilePath(ctx.configOption));
      return;
    }
    Table table({"", "NAME", "ROOT"});
    for (const auto& [name, root] : file.roots) {
      table.Row({name == file.defaultName ? "*" : "", name, root});
    }
    table.Print();
  });
}

}  // namespace rosterctl
