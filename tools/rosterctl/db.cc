// rosterctl db: the client database while the console runs, through the
// database library's online backup and restore (roster has no call for
// them).
#include <fmt/core.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include "outside/clientdb.h"
#include "roster/roster.h"
#include "tools/rosterctl/commands.h"
#include "tools/rosterctl/output.h"
#include "tools/rosterctl/text.h"

namespace rosterctl {
namespace {

namespace fs = std::filesystem;

// Why a backup or a restore failed: what it means for the file, and the
// library's value with its text.
std::string Reason(DWORD error) {
  const std::string value = DbErrorPhrase(error);
  switch (error) {
    case kDbErrorCorrupt:
      return "it fails the database's integrity check (" + value + ")";
    case kDbErrorSchema:
      // An older version's file is upgraded where it is opened, not through
      // the online restore, which other processes read while it runs.
      return "it is a client database of another version (" + value +
             "); a copy made by an older version is put in place of config/clientdb.db while "
             "no console process runs, and the next one to open it upgrades it";
    case kDbErrorForeignFile:
      return "it is not a client database of this console (" + value + ")";
    case kDbErrorInvalidArgument:
      // rosterctl hands over only good names: the library has no file.
      return value + "; a database on a PostgreSQL server is copied with the server's tools";
    default:
      return value;
  }
}

// The file as an absolute path in the platform's spelling, where a
// backslash separates folders: a name holding one would go elsewhere.
std::u16string FileArgument(const std::string& file, fs::path* absolute) {
  // Exit code 2 marks an argument that cannot be used; failures of the backup or restore itself
  // leave with the default 1.
  if (file.empty()) throw Failure("no file given", 2);
  if (file.find('\\') != std::string::npos) {
    throw Failure("a file name with a backslash cannot be given to the client database: " + file,
                  2);
  }
  // Relative names start from the current folder, and "." and ".." are folded in the text alone,
  // without following links: from /home/u, "../b/x.db" becomes /home/b/x.db. The file need not
  // exist yet, as a new backup does not.
  std::error_code ec;
  *absolute = fs::absolute(file, ec).lexically_normal();
  if (ec) throw Failure(file + ": " + ec.message(), 2);
  // A file name may hold arbitrary bytes, so the conversion can fail and is checked before the
  // value is used.
  const auto wide = Utf8ToUtf16(absolute->string());
  if (!wide) throw Failure("the file name is not UTF-8: " + file, 2);
  return *wide;
}

DWORD ClientCount() {
  DWORD count = 0;
  if (!GetClientTableRecordCount(&count)) throw Failure("cannot count the clients");
  return count;
}

// What the library refused or why it failed. The live files are refused by
// the library itself (by device and inode, links included).
[[noreturn]] void Failed(const std::string& what, const std::string& outcome, const fs::path& path,
                         DWORD error) {
  if (error == kDbErrorLiveFile) {
    throw Failure(fmt::format("{} refused: {} is the live client database, one of its files "
                              "(-wal, -shm, -journal) or in the configuration folder ({})",
                              what, path.string(), DbErrorPhrase(error)),
                  2);
  }
  throw Failure(fmt::format("{} {}: {}", what, outcome, Reason(error)));
}

void Backup(Context& ctx, const std::string& file, bool force) {
  fs::path path;
  const std::u16string wide = FileArgument(file, &path);
  ctx.PrepareLaidOut();
  std::error_code ec;
  if (!force && fs::exists(fs::symlink_status(path, ec))) {
    throw Failure(path.string() + " exists: give --force to replace it");
  }
  DWORD error = 0;
  if (!DBBackupDatabase(wide.c_str(), &error)) {
    Failed("backing the client database up to " + path.string(), "failed", path, error);
  }
  const DWORD count = ClientCount();
  if (ctx.json) {
    PrintJson({{"backup", path.string()}, {"clients", count}});
  } else {
    fmt::print("backed the client database up to {} ({} clients now)\n", path.string(), count);
  }
}

void Restore(Context& ctx, const std::string& file) {
  fs::path path;
  const std::u16string wide = FileArgument(file, &path);
  ctx.PrepareLaidOut();
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    throw Failure("cannot read " + path.string() + ": " +
                  (fs::exists(path, ec) ? "not a file" : std::strerror(ENOENT)));
  }
  DWORD error = 0;
  if (!DBRestoreDatabase(wide.c_str(), &error)) {
    Failed("restoring the client database from " + path.string(), "failed, nothing changed", path,
           error);
  }
  const DWORD count = ClientCount();
  if (ctx.json) {
    PrintJson({{"restored", path.string()}, {"clients", count}});
  } else {
    fmt::print("restored the client database from {}: {} clients\n", path.string(), count);
  }
}

}  // namespace

void AddDbCommands(CLI::App& app, Context& ctx) {
  CLI::App* db = app.add_subcommand("db", "The client database while the console runs");
  db->require_subcommand(1);

  auto backup = std::make_shared<std::pair<std::string, bool>>("", false);
  CLI::App* cmd = db->add_subcommand(
      "backup", "Copy the whole database into FILE (one consistent snapshot; writers go on)");
  cmd->add_option("file", backup->first, "the copy: a new file, or an existing one with --force")
      ->required();
  cmd->add_flag("--force", backup->second,
                "replace an existing FILE (once the copy is whole; the live files never)");
  cmd->callback([&ctx, backup] { Backup(ctx, backup->first, backup->second); });

  auto restore = std::make_shared<std::string>();
  cmd = db->add_subcommand("restore",
                           "Replace the database by a copy that `db backup` made; every "
                           "program of the console sees it at its next call");
  cmd->add_option("file", *restore, "the copy")->required();
  cmd->callback([&ctx, restore] { Restore(ctx, *restore); });
}

}  // namespace rosterctl
