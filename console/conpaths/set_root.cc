// Naming the console root from inside the process (roster/console_root.h).
#include <limits.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "console/conpaths/console_folder.h"
#include "outside/tracelog.h"
#include "platform/port.h"
#include "roster/console_root.h"

namespace conpaths {

namespace {

constexpr DWORD kErrorDirectory = 267;  // "the directory name is invalid"

// Follows symbolic links, and any stat failure counts as not a folder.
bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The last error is set after the trace call, so nothing done while tracing can replace it.
BOOLEAN Refuse(DWORD error, const std::string& why) {
  WriteTraceA(1, "libconpaths.so", "SetAdmnConRootDir", "set_root", __LINE__, "%s", why.c_str());
  port::SetLastError(error);
  return 0;
}

}  // namespace

}  // namespace conpaths

// The environment changes only after every check has passed, so a refused path leaves the previous
// root in force.
extern "C" ROSTER_EXPORT BOOLEAN ROSTER_CALL SetAdmnConRootDir(const char* pszPath) {
  using namespace conpaths;
  if (pszPath == nullptr || *pszPath == '\0') {
    return Refuse(port::kErrorInvalidParameter, "No console root folder given");
  }
  char absolute[PATH_MAX];
  // An absolute root keeps its meaning if the working folder changes later.
  if (realpath(pszPath, absolute) == nullptr) {
    return Refuse(port::kErrorPathNotFound,
                  std::string("The console root ") + pszPath + " does not exist");
  }
  std::string root = absolute;
  if (!IsFolder(root)) {
    return Refuse(kErrorDirectory, std::string("The console root ") + pszPath + " is not a folder");
  }
  // "/srv/con" becomes "/srv/con/", so the default below is "/srv/con/config/"; "/" already ends
  // in its separator.
  if (root.back() != '/') root.push_back('/');
  const char* own = std::getenv(kConfigFolder.overrideVar);
  // Same precedence as FolderPath: a non-empty override wins, and the root then needs no config
  // folder of its own.
  const std::string config = own != nullptr && *own != '\0' ? own : root + kConfigFolder.subFolder;
  if (!IsFolder(config)) {
    return Refuse(kErrorDirectory, root + " is not a console root: it has no " + config +
                                       " folder (rosterctl init lays one out)");
  }
  // Replaces any earlier value; FolderPath compares the variable with its memo, so the next lookup
  // that uses the root rebuilds its path.
  if (setenv(kRootVar, root.c_str(), 1) != 0) {
    return Refuse(port::kErrorNotEnoughMemory, "Cannot set " + std::string(kRootVar));
  }
  return 1;
}
