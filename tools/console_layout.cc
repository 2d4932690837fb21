/*
 * Builds a console root by creating its folders and then copying each listed module into place.
 * The folders must come first because the copy step does not create any. The first failure ends
 * the work with a message naming a path, and whatever was already made stays.
 */
#include "tools/console_layout.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace tools {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSubFolders[] = {"config", "viruslog", "webconsole/cgi"};

struct ModuleFile {
  const char* name;
  const char* folder;  // inside the root
};
constexpr ModuleFile kModules[] = {
    {"rptsvc.dll", ""},
    {"evtmsg.dll", ""},
    {"umstat.dll", ""},
    {"netenum.dll", "webconsole/cgi"},
};

// An empty variable counts as unset. Otherwise /opt/x/bin/mkconsole leads to /opt/x/modules; if
// the link cannot be read, modules is taken relative to the working directory.
fs::path ModuleDir() {
  if (const char* dir = std::getenv("ROSTER_MODULE_DIR"); dir != nullptr && *dir != 0) return dir;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path("modules") : self.parent_path().parent_path() / "modules";
}

bool CopyModule(const fs::path& from, const fs::path& to, std::error_code& ec) {
  // The partial file sits beside its target, so the rename stays within one folder, and the
  // process ID keeps parallel runs apart.
  fs::path partial = to;
  partial += ".part-" + std::to_string(::getpid());
  fs::copy_file(from, partial, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(partial, to, ec);
  if (ec) {
    // A separate code keeps the cleanup from overwriting the error that the caller reports.
    std::error_code ignored;
    fs::remove(partial, ignored);
  }
  return !ec;
}

}  // namespace

bool LayOutConsoleRoot(const fs::path& root, std::string* error) {
  std::error_code ec;
  fs::create_directories(root, ec);
  for (const char* sub : kSubFolders) {
    // Skipping after a failure preserves ec, which a later successful call would clear.
    if (!ec) fs::create_directories(root / sub, ec);
  }
  if (ec) {
    *error = root.string() + ": " + ec.message();
    return false;
  }
  const fs::path dir = ModuleDir();
  for (const ModuleFile& m : kModules) {
    if (!CopyModule(dir / m.name, root / m.folder / m.name, ec)) {
      *error = (dir / m.name).string() + ": " + ec.message();
      return false;
    }
  }
  return true;
}

}  // namespace tools
