// Laying out a console root: its folders, the client database with its
// default group, the sibling modules and the event message file of the
// build (or of the installed package), and an empty update status file.
#ifndef ROSTER_TOOLS_ROSTERCTL_CONSOLE_ROOT_H_
#define ROSTER_TOOLS_ROSTERCTL_CONSOLE_ROOT_H_

#include <string>
#include <vector>

namespace rosterctl {

struct LayoutStep {
  std::string action;  // "created", "copied", "updated"
  std::string what;    // "folder", "client database", "module", "update status file"
  std::string path;    // relative to the root
};

// The folder whose files init copies into a console root: `option` when
// given; else ROSTER_MODULE_DIR; else modules/ beside the program's bin/
// (the build tree), else <libdir>/roster/modules/ (an installed package).
// Empty when there is none.
std::string FindModuleFolder(const std::string& option);

// Lays out `root` (ending with '/'); creates or copies only what is
// missing or differs. An empty result: nothing changed.
std::vector<LayoutStep> LayOutConsoleRoot(const std::string& root, const std::string& moduleFolder);

}  // namespace rosterctl

#endif  // ROSTER_TOOLS_ROSTERCTL_CONSOLE_ROOT_H_
