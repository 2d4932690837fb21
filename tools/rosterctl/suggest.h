// "Did you mean ...": the nearest subcommand or option to a word that the
// command line did not take.
#ifndef ROSTER_TOOLS_ROSTERCTL_SUGGEST_H_
#define ROSTER_TOOLS_ROSTERCTL_SUGGEST_H_

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

namespace rosterctl {

// Edits (insert, delete, replace, swap of neighbours) between a and b.
size_t EditDistance(const std::string& a, const std::string& b);

// The known name nearest to `word`, when it is close enough to be a slip:
// at most one edit for a short word, two for a longer one, or a prefix.
std::optional<std::string> Nearest(const std::string& word, const std::vector<std::string>& known);

// For a failed parse of args (argv without the program), what went wrong
// when it was a mistyped word: "unknown command `sumary` (did you mean
// `rosterctl summary`?)", "unknown command `rosterctl frob`", or "unknown option `--hour` (did you
// mean
// `--hours`?)"; nothing when no unknown word is near a known one. Walks the
// subcommands that the words name, then looks at the first word that none
// takes.
std::optional<std::string> ExplainMistype(const CLI::App& app,
                                          const std::vector<std::string>& args);

}  // namespace rosterctl

#endif  // ROSTER_TOOLS_ROSTERCTL_SUGGEST_H_
