// Lays out a console root. The database is created by the library's own
// first call into it, so a root made here is the one the library expects.
#include "tools/rosterctl/console_root.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "roster/roster.h"
#include "tools/rosterctl/context.h"

#ifndef ROSTER_INSTALLED_MODULE_DIR
#define ROSTER_INSTALLED_MODULE_DIR "lib/roster/modules"
#endif

namespace fs = std::filesystem;

namespace rosterctl {
namespace {

constexpr const char* kFolders[] = {"config", "viruslog", "webconsole", "webconsole/cgi"};
constexpr const char* kDatabase = "config/clientdb.db";
constexpr const char* kDatabaseServer = "config/clientdb-postgres.conf";
constexpr const char* kUpdateStatusFile = "config/umstatus.dat";
// The network enumerator lives in the web console's cgi folder; every
// other module and the event message file in the root.
constexpr const char* kCgiModules[] = {"netenum.dll"};

std::string ProgramFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

bool SameContent(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  std::ifstream fa(a, std::ios::binary);
  std::ifstream fb(b, std::ios::binary);
  return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(fb));
}

fs::path TargetOf(const fs::path& rel) {
  for (const char* name : kCgiModules) {
    if (rel == name) return fs::path("webconsole/cgi") / rel;
  }
  return rel;
}

// Copied beside the target and renamed over it, so that a program loading
// the module meanwhile never sees half a file.
void Install(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  const fs::path temp = to.string() + ".new";
  fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(temp, to, ec);
  if (ec) {
    fs::remove(temp);
    throw Failure("cannot copy " + from.string() + " to " + to.string() + ": " + ec.message());
  }
}

}  // namespace

std::string FindModuleFolder(const std::string& option) {
  std::error_code ec;
  if (!option.empty()) {
    if (!fs::is_directory(option, ec)) throw Failure("no module folder " + option, 2);
    return option;
  }
  if (const char* env = std::getenv("ROSTER_MODULE_DIR"); env && *env) {
    return fs::is_directory(env, ec) ? env : "";
  }
  const std::string bin = ProgramFolder();
  if (bin.empty()) return "";
  for (const char* rel : {"../modules", "../" ROSTER_INSTALLED_MODULE_DIR}) {
    const fs::path candidate = fs::path(bin) / rel;
    if (fs::is_directory(candidate, ec)) return candidate.lexically_normal().string();
  }
  return "";
}

namespace {

// The connection string may hold a password: the file is its owner's only.
void WriteDatabaseServer(const fs::path& path, const std::string& database,
                         std::vector<LayoutStep>* steps) {
  std::error_code ec;
  const bool existed = fs::exists(path, ec);
  if (existed) {
    std::ifstream in(path, std::ios::binary);
    const std::string stored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (stored == database + "\n") return;
  }
  const fs::path temp = path.string() + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, ec);
    out << database << "\n";
    out.close();
    if (!out || ec) {
      fs::remove(temp, ec);
      throw Failure("cannot write " + path.string());
    }
  }
  fs::rename(temp, path, ec);
  if (ec) throw Failure("cannot write " + path.string() + ": " + ec.message());
  steps->push_back({existed ? "updated" : "created", "client database server", kDatabaseServer});
}

}  // namespace

std::vector<LayoutStep> LayOutConsoleRoot(const std::string& root, const std::string& moduleFolder,
                                          const std::string& database) {
  std::vector<LayoutStep> steps;
  std::error_code ec;
  if (fs::exists(root, ec) && !fs::is_directory(root, ec)) {
    throw Failure("console root " + root + " is not a folder");
  }
  if (!fs::exists(root, ec)) {
    fs::create_directories(root, ec);
    if (ec) throw Failure("cannot create console root " + root + ": " + ec.message());
    steps.push_back({"created", "folder", "."});
  }
  for (const char* sub : kFolders) {
    const fs::path path = fs::path(root) / sub;
    if (fs::is_directory(path, ec)) continue;
    fs::create_directories(path, ec);
    if (ec) throw Failure("cannot create " + path.string() + ": " + ec.message());
    steps.push_back({"created", "folder", std::string(sub) + "/"});
  }
  if (!database.empty()) WriteDatabaseServer(fs::path(root) / kDatabaseServer, database, &steps);
  const bool hadDatabase = fs::exists(fs::path(root) / kDatabase, ec);
  DWORD count = 0;
  if (!GetClientTableRecordCount(&count)) {
    throw Failure("the client database of " + root + " cannot be opened (see the trace log)");
  }
  if (!hadDatabase && fs::exists(fs::path(root) / kDatabase, ec)) {
    steps.push_back({"created", "client database", kDatabase});
  }

  if (!moduleFolder.empty()) {
    for (const auto& entry : fs::recursive_directory_iterator(moduleFolder, ec)) {
      if (!entry.is_regular_file()) continue;
      const fs::path rel = TargetOf(fs::relative(entry.path(), moduleFolder));
      const fs::path target = fs::path(root) / rel;
      if (fs::exists(target, ec) && SameContent(entry.path(), target)) continue;
      const bool existed = fs::exists(target, ec);
      Install(entry.path(), target);
      steps.push_back({existed ? "updated" : "copied",
                       rel.filename() == "evtmsg.dll" ? "event message file" : "module",
                       rel.string()});
    }
  }

  const fs::path status = fs::path(root) / kUpdateStatusFile;
  if (!fs::exists(status, ec)) {
    std::ofstream create(status, std::ios::binary);
    if (!create) throw Failure("cannot create " + status.string());
    steps.push_back({"created", "update status file", kUpdateStatusFile});
  }
  return steps;
}

}  // namespace rosterctl
