// rosterctl db: the client database while the console runs, through the
// database library's online backup and restore (roster has no call for
// them).
#include <fmt/core.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "outside/clientdb.h"
#include "roster/roster.h"
#include "tools/rosterctl/commands.h"
#include "tools/rosterctl/output.h"
#include "tools/rosterctl/text.h"

namespace rosterctl {
namespace {

namespace fs = std::filesystem;

// Relative to the console root. Context::root ends with '/', so the two can simply be joined.
constexpr const char* kDatabaseFile = "config/clientdb.db";

// What the database's error values mean for a backup or a restore.
std::string Reason(DWORD error) {
  switch (error) {
    case kDbErrorCorrupt:
      return "it fails the database's integrity check";
    case kDbErrorIo:
      return "a read or write failed (disk full, read-only or a missing folder?)";
    case kDbErrorNoConsole:
      return "the file or the console's configuration folder is missing";
    case kDbErrorSchema:
      return "it is a client database of another version";
    case kDbErrorForeignFile:
      return "it is not a client database";
    case kDbErrorBusy:
      return "the database stayed locked by another writer";
    default:
      // Any other value is shown by its number, so that it is not lost from the message.
      return fmt::format("database error {}", error);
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

// Compares the files themselves and not their names, so a link to the live database is refused
// too. A file that does not exist yet sets ec and yields false, which lets a new backup through.
// Needs ctx.root, so it must come after PrepareLaidOut().
void RefuseLiveFile(const Context& ctx, const fs::path& file) {
  std::error_code ec;
  if (fs::equivalent(file, ctx.root + kDatabaseFile, ec)) {
    throw Failure(file.string() + " is the live client database itself", 2);
  }
}

DWORD ClientCount() {
  DWORD count = 0;
  if (!GetClientTableRecordCount(&count)) throw Failure("cannot count the clients");
  return count;
}

// The name is checked before the console root is touched. The root must then be resolved before
// the live-file test and the first library call, both of which depend on it.
void Backup(Context& ctx, const std::string& file) {
  fs::path path;
  const std::u16string wide = FileArgument(file, &path);
  ctx.PrepareLaidOut();
  RefuseLiveFile(ctx, path);
  DWORD error = 0;
  if (!DBBackupDatabase(wide.c_str(), &error)) {
    throw Failure(fmt::format("backing the client database up to {} failed: {}", path.string(),
                              Reason(error)));
  }
  // Counts the live database after the copy was made. Writers may have gone on in between, so the
  // number can differ from the copy's; hence "now" in the text below.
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
  // Checked up front for a plain message: a folder gives "not a file", a missing path the system's
  // own text for ENOENT. A link to a regular file passes.
  if (!fs::is_regular_file(path, ec)) {
    throw Failure("cannot read " + path.string() + ": " +
                  (fs::exists(path, ec) ? "not a file" : std::strerror(ENOENT)));
  }
  RefuseLiveFile(ctx, path);
  DWORD error = 0;
  if (!DBRestoreDatabase(wide.c_str(), &error)) {
    throw Failure(fmt::format("restoring the client database from {} failed, nothing changed: {}",
                              path.string(), Reason(error)));
  }
  // Taken after the restore, so the figure is that of the database now in place.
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
  // A bare `rosterctl db` is a usage error.
  db->require_subcommand(1);

  // The parser fills the string after this function has returned. The callback's copy of the
  // shared pointer keeps it alive until then; ctx is held by reference and must outlive the parse.
  auto backup = std::make_shared<std::string>();
  CLI::App* cmd = db->add_subcommand(
      "backup", "Copy the whole database into FILE (one consistent snapshot; writers go on)");
  cmd->add_option("file", *backup, "the copy; an existing file is replaced once the copy is whole")
      ->required();
  cmd->callback([&ctx, backup] { Backup(ctx, *backup); });

  auto restore = std::make_shared<std::string>();
  // The app owns its subcommands, so pointing cmd at the next one leaves backup registered.
  cmd = db->add_subcommand("restore",
                           "Replace the database by a copy that `db backup` made; every "
                           "program of the console sees it at its next call");
  cmd->add_option("file", *restore, "the copy")->required();
  cmd->callback([&ctx, restore] { Restore(ctx, *restore); });
}

}  // namespace rosterctl
