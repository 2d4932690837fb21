// What every program that lays out a console root shares: the folders and
// the sibling modules the library loads from it.
#ifndef ROSTER_TOOLS_CONSOLE_LAYOUT_H_
#define ROSTER_TOOLS_CONSOLE_LAYOUT_H_

#include <filesystem>
#include <string>

namespace tools {

// Creates the root and its folders and copies the built modules in (from
// ROSTER_MODULE_DIR, else modules/ beside the program's bin/ folder). A
// module is replaced in one step, so a process loading it never sees half
// a file. False with `*error` set when something could not be made.
bool LayOutConsoleRoot(const std::filesystem::path& root, std::string* error);

}  // namespace tools

#endif  // ROSTER_TOOLS_CONSOLE_LAYOUT_H_
