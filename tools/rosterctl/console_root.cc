// Lays out a console root. The database is created by the library's own
// first call into it, so a root made here is the one the library expects.
#include "tools/rosterctl/console_root.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "roster/clientdb_errors.h"
#include "roster/last_failure.h"
#include "roster/roster.h"
#include "tools/rosterctl/context.h"

#ifndef ROSTER_INSTALLED_MODULE_DIR
// Builds a console root step by step and returns a list of what it changed, so a second run on an
// unchanged root returns an empty list. FindModuleFolder chooses where modules come from, and
// LayOutConsoleRoot makes the folders, opens the database, copies the modules and adds the status
// file. The order counts: the database file lives in config/, so the folders come first. The
// library call that opens the database takes no path, so the root must already be in
// ROSTER_CONSOLE_ROOT, where Context::Prepare puts it.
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

// Follows the kernel's link to the running program, so the result does not depend on the current
// folder or on how the program was started. Empty when the link cannot be read.
std::string ProgramFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

bool SameContent(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // Besides saving a read, equal sizes are a precondition of the std::equal below, which does not
  // check for the end of the second file. A size that cannot be read counts as a difference.
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  std::ifstream fa(a, std::ios::binary);
  std::ifstream fb(b, std::ios::binary);
  return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(fb));
}

fs::path TargetOf(const fs::path& rel) {
  for (const char* name : kCgiModules) {
    // Compares the whole relative path: "netenum.dll" becomes "webconsole/cgi/netenum.dll", while
    // the same name inside a subfolder stays where it is.
    if (rel == name) return fs::path("webconsole/cgi") / rel;
  }
  return rel;
}

// Copied beside the target and renamed over it, so that a program loading
// the module meanwhile never sees half a file.
void Install(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // The result is not tested here, because copy_file sets ec anew and fails by itself when the
  // folder is missing.
  fs::create_directories(to.parent_path(), ec);
  // Kept in the target's folder so that the rename stays on one file system, where it replaces the
  // target in a single step.
  const fs::path temp = to.string() + ".new";
  fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(temp, to, ec);
  if (ec) {
    // This overload leaves ec alone, so the message below still tells why the copy or rename
    // failed.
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
    // A variable that is set but names no folder ends the search with an empty result; the places
    // beside the program are not tried.
    return fs::is_directory(env, ec) ? env : "";
  }
  const std::string bin = ProgramFolder();
  if (bin.empty()) return "";
  for (const char* rel : {"../modules", "../" ROSTER_INSTALLED_MODULE_DIR}) {
    const fs::path candidate = fs::path(bin) / rel;
    // Normalizing turns "/opt/x/bin/../modules" into "/opt/x/modules". The first folder that
    // exists wins.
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

// The update status of a root that no update manager has recorded yet: one
// entry per platform, dated now (local time, as the reader takes it), with
// no version and no product (console/umstat/README.md).
std::string InitialUpdateStatus() {
  const time_t now = std::time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  local.tm_sec = std::min(local.tm_sec, 59);  // a leap second is no valid date
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  std::string text =
      "# kind\tvirus database date\tversion\tproduct\n"
      "# Laid out by rosterctl init: no update recorded yet, dated when the root was made.\n";
  for (const char* kind : {"10", "11"}) text += std::string(kind) + "\t" + date + "\t\t\n";
  return text;
}

// Written beside the file and renamed over it.
void WriteWholeFile(const fs::path& path, const std::string& content) {
  std::error_code ec;
  const fs::path temp = path.string() + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      throw Failure("cannot write " + path.string());
    }
  }
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp);
    throw Failure("cannot write " + path.string() + ": " + ec.message());
  }
}

// What a failed init made goes again, newest first, so that a failure
// leaves no half-made root behind. Files that were there before and were
// only updated keep their new content.
class Undo {
 public:
  Undo() = default;
  Undo(const Undo&) = delete;
  Undo& operator=(const Undo&) = delete;
  ~Undo() {
    if (kept_) return;
    std::error_code ec;
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) fs::remove_all(*it, ec);
  }
  void Made(const fs::path& path) { made_.push_back(path); }
  // A file that a step may create: it goes on failure when it was not there.
  void MayMake(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) made_.push_back(path);
  }
  void Keep() { kept_ = true; }

 private:
  std::vector<fs::path> made_;
  bool kept_ = false;
};

// The library's own words for the failure, else its trace's.
std::string FailureReason() {
  ROSTERFAILURE f;
  if (!RosterGetLastFailure(&f)) return "see the trace log";
  if (f.szDbDetail[0] != '\0') return f.szDbDetail;
  if (f.dwDbError != 0) return std::string(DBGetErrorText(f.dwDbError));
  return f.szMessage[0] != '\0' ? f.szMessage : "see the trace log";
}

// The first open of the client database, which creates it. With a server,
// the connection is tried through ROSTER_DB_POSTGRES before its string is
// written to the root, so that a server that cannot be reached leaves
// nothing behind.
void OpenDatabase(const std::string& root, const std::string& database) {
  const char* was = std::getenv("ROSTER_DB_POSTGRES");
  const std::string previous = was != nullptr ? was : "";
  if (!database.empty()) setenv("ROSTER_DB_POSTGRES", database.c_str(), 1);
  RosterClearLastFailure();
  DWORD count = 0;
  const bool opened = GetClientTableRecordCount(&count) != 0;
  const std::string reason = opened ? "" : FailureReason();
  if (!database.empty()) {
    if (was != nullptr) {
      setenv("ROSTER_DB_POSTGRES", previous.c_str(), 1);
    } else {
      unsetenv("ROSTER_DB_POSTGRES");
    }
  }
  if (!opened) throw Failure("the client database of " + root + " cannot be opened: " + reason);
}

}  // namespace

std::vector<LayoutStep> LayOutConsoleRoot(const std::string& root, const std::string& moduleFolder,
                                          const std::string& database) {
  std::vector<LayoutStep> steps;
  Undo undo;
  std::error_code ec;
  if (fs::exists(root, ec) && !fs::is_directory(root, ec)) {
    throw Failure("console root " + root + " is not a folder");
  }
  if (!fs::exists(root, ec)) {
    // Only the folders that were not there go on failure.
    fs::path top = fs::path(root).lexically_normal();
    if (!top.has_filename()) top = top.parent_path();
    fs::path first = top;
    while (first.has_parent_path() && first.parent_path() != first &&
           !fs::exists(first.parent_path(), ec)) {
      first = first.parent_path();
    }
    fs::create_directories(root, ec);
    if (ec) throw Failure("cannot create console root " + root + ": " + ec.message());
    undo.Made(first);
    steps.push_back({"created", "folder", "."});
  }
  for (const char* sub : kFolders) {
    const fs::path path = fs::path(root) / sub;
    if (fs::is_directory(path, ec)) continue;
    undo.MayMake(path);
    fs::create_directories(path, ec);
    if (ec) throw Failure("cannot create " + path.string() + ": " + ec.message());
    steps.push_back({"created", "folder", std::string(sub) + "/"});
  }
  // The root's own trace (the trace library's default file) goes with it;
  // a trace file named elsewhere stays.
  const std::string ownTrace = root + "roster-trace.log";
  const char* namedTrace = std::getenv("ROSTER_TRACE_FILE");
  if (namedTrace == nullptr || namedTrace == ownTrace) undo.MayMake(ownTrace);

  const fs::path databaseFile = fs::path(root) / kDatabase;
  const bool hadDatabase = fs::exists(databaseFile, ec);
  if (!hadDatabase) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      undo.MayMake(databaseFile.string() + suffix);
    }
  }
  OpenDatabase(root, database);
  if (!hadDatabase && fs::exists(databaseFile, ec)) {
    steps.push_back({"created", "client database", kDatabase});
  }
  if (!database.empty()) {
    undo.MayMake(fs::path(root) / kDatabaseServer);
    WriteDatabaseServer(fs::path(root) / kDatabaseServer, database, &steps);
  }

  if (!moduleFolder.empty()) {
    for (const auto& entry : fs::recursive_directory_iterator(moduleFolder, ec)) {
      if (!entry.is_regular_file()) continue;
      const fs::path rel = TargetOf(fs::relative(entry.path(), moduleFolder));
      const fs::path target = fs::path(root) / rel;
      if (fs::exists(target, ec) && SameContent(entry.path(), target)) continue;
      const bool existed = fs::exists(target, ec);
      if (!existed) undo.MayMake(target);
      Install(entry.path(), target);
      steps.push_back({existed ? "updated" : "copied",
                       rel.filename() == "evtmsg.dll" ? "event message file" : "module",
                       rel.string()});
    }
  }

  // An empty file, as earlier layouts left it, holds no entry and is not
  // read; a status that is recorded is kept.
  const fs::path status = fs::path(root) / kUpdateStatusFile;
  const bool hadStatus = fs::exists(status, ec);
  if (!hadStatus || fs::file_size(status, ec) == 0) {
    undo.MayMake(status);
    WriteWholeFile(status, InitialUpdateStatus());
    steps.push_back({hadStatus ? "updated" : "created", "update status file", kUpdateStatusFile});
  }
  undo.Keep();
  return steps;
}

}  // namespace rosterctl
