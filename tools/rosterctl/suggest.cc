// Suggestions for a mistyped subcommand or option.
#include "tools/rosterctl/suggest.h"

#include <algorithm>

namespace rosterctl {

size_t EditDistance(const std::string& a, const std::string& b) {
  // Optimal string alignment: three rows suffice for the swap.
  std::vector<size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    before.swap(last);
    last.swap(row);
  }
  return last[b.size()];
}

std::optional<std::string> Nearest(const std::string& word, const std::vector<std::string>& known) {
  if (word.empty()) return std::nullopt;
  const size_t allowed = word.size() <= 4 ? 1 : 2;
  std::optional<std::string> best;
  size_t bestDistance = allowed + 1;
  for (const std::string& name : known) {
    size_t d = EditDistance(word, name);
    // "summ" for "summary": a prefix of three or more is a slip too.
    if (d > allowed && word.size() >= 3 && name.rfind(word, 0) == 0) d = allowed;
    if (d < bestDistance) {
      bestDistance = d;
      best = name;
    }
  }
  return best;
}

namespace {

std::vector<std::string> SubcommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
  return names;
}

// The option of this level or one above it that `name` ("--root") names.
const CLI::Option* FindOption(const CLI::App* app, const std::string& name) {
  for (; app != nullptr; app = app->get_parent()) {
    for (const CLI::Option* opt : app->get_options()) {
      for (const std::string& n : opt->get_lnames()) {
        if ("--" + n == name) return opt;
      }
      for (const std::string& n : opt->get_snames()) {
        if ("-" + n == name) return opt;
      }
    }
  }
  return nullptr;
}

std::vector<std::string> OptionNames(const CLI::App* app) {
  std::vector<std::string> names;
  // Options of this level and of every level above it (fallthrough).
  for (; app != nullptr; app = app->get_parent()) {
    for (const CLI::Option* opt : app->get_options()) {
      for (const std::string& n : opt->get_lnames()) names.push_back("--" + n);
    }
  }
  return names;
}

const CLI::App* Child(const CLI::App& app, const std::string& name) {
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (sub->check_name(name)) return sub;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> ExplainMistype(const CLI::App& app,
                                          const std::vector<std::string>& args) {
  const CLI::App* level = &app;
  std::string path = app.get_name();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") break;
    if (word[0] == '-' && word.size() > 1) {
      const size_t equals = word.find('=');
      const std::string name = word.substr(0, equals);
      if (const CLI::Option* opt = FindOption(level, name)) {
        // Its value is the next word unless given with '='.
        if (equals == std::string::npos && opt->get_items_expected_min() > 0) ++i;
        continue;
      }
      if (word.rfind("--", 0) != 0) continue;
      const auto near = Nearest(name, OptionNames(level));
      if (!near) return std::nullopt;
      return "unknown option `" + name + "` (did you mean `" + *near + "`?)";
    }
    if (const CLI::App* sub = Child(*level, word)) {
      level = sub;
      path += " " + sub->get_name();
      continue;
    }
    // A word that no subcommand takes: a value, or a mistyped subcommand
    // where this level needs one.
    if (level->get_require_subcommand_min() == 0) continue;
    const auto near = Nearest(word, SubcommandNames(*level));
    if (!near) return "unknown command `" + path + " " + word + "`";
    return "unknown command `" + word + "` (did you mean `" + path + " " + *near + "`?)";
  }
  return std::nullopt;
}

}  // namespace rosterctl
