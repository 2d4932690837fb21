// The shell completions and the man page of rosterctl, generated from the
// command definitions themselves so that they never drift from --help.
#ifndef ROSTER_TOOLS_ROSTERCTL_DOCS_H_
#define ROSTER_TOOLS_ROSTERCTL_DOCS_H_

#include <CLI/CLI.hpp>
#include <string>

namespace rosterctl {

std::string BashCompletion(const CLI::App& app);
std::string ZshCompletion(const CLI::App& app);
// roff for man(1).
std::string ManPage(const CLI::App& app, const std::string& version);

// `rosterctl completion bash|zsh` and `rosterctl man`. `root` is the whole
// program's App, read when the subcommand runs.
void AddDocsCommands(CLI::App& root);

}  // namespace rosterctl

#endif  // ROSTER_TOOLS_ROSTERCTL_DOCS_H_
