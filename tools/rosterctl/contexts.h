// Named console roots: a configuration file maps names to roots, so that
// `rosterctl --context lab summary` works on the lab's console.
//
//   # ~/.config/roster/rosterctl.toml
//   context = "lab"            # used when neither --root nor --context is given
//   [contexts.lab]
//   root = "/srv/lab-console"
//   [contexts.prod]
//   root = "/srv/console"
#ifndef ROSTER_TOOLS_ROSTERCTL_CONTEXTS_H_
#define ROSTER_TOOLS_ROSTERCTL_CONTEXTS_H_

#include <map>
#include <optional>
#include <string>

namespace rosterctl {

struct ContextFile {
  std::string path;                          // "" when there is none
  std::string defaultName;                   // `context = ...`, may be ""
  std::map<std::string, std::string> roots;  // name -> root
};

// --config, else ROSTERCTL_CONFIG, else $XDG_CONFIG_HOME/roster/rosterctl.toml,
// else ~/.config/roster/rosterctl.toml. A file named by --config or the
// variable must exist; the default one may be missing.
std::string ContextFilePath(const std::string& option);

// Reads the file; a missing default file gives an empty one. Bad syntax, an
// unknown key or a context without a root fails naming the file.
ContextFile ReadContextFile(const std::string& option);

// The root of a named context; an unknown name fails with exit 2 and the
// names the file has.
std::string ContextRoot(const ContextFile& file, const std::string& name);

}  // namespace rosterctl

#endif  // ROSTER_TOOLS_ROSTERCTL_CONTEXTS_H_
