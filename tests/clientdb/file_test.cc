// The database file itself: whose it is, which file a connection holds, the
// online backup and restore, durability and the size of the write-ahead log.
#include <sqlite3.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/clientdb/clientdb_fixture.h"
#include "tests/doubles/trace_capture.h"

namespace clientdb_test {
namespace {

using roster_test::Traces;

// Checks the database file from outside: raw SQLite connections prepare, copy or inspect it, while
// the library's calls run against the same path. The tests put a foreign, older, newer or replaced
// file in the library's way and then look at the returned code, the traces and what the file
// holds. When the library opens its connection matters throughout, so some tests prepare the file
// before the first call, some move to a new thread or folder, and one forks a second process.
// Environment variables and the working folder are shared by the whole process and are put back by
// the tests that change them.
constexpr int64_t kOurApplicationId = 0x524F5354;
// The inner query fixes the order by rowid, which here is the order of insertion, before the GUIDs
// are joined with commas: two inserts give "{before},{after-restore}". An empty table gives SQL
// NULL, which QueryText returns as "(null)".
constexpr char kGuidsInOrder[] =
    "SELECT group_concat(guid) FROM (SELECT guid FROM clients ORDER BY rowid)";

// Raw SQLite on a file, beside the library.
void Exec(const std::string& path, const std::string& sql) {
  // sqlite3_open creates the file if it is absent, which the tests use to plant files of their
  // own. A failing ASSERT leaves just this helper, not the test that called it.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  // EXPECT and not ASSERT, so that the message is freed and the connection closed after a failing
  // statement too.
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "") << " in " << sql;
  sqlite3_free(message);
  sqlite3_close(db);
}

// Gives the first column of the first row as text. Failures come back as "(error)" so that they
// show up in the caller's comparison, and SQL NULL as "(null)".
std::string QueryText(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out = "(error)";
  // Opened without SQLITE_OPEN_CREATE: looking at a file that is not there must not bring it into
  // being.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      // Copied into the string before sqlite3_finalize, which releases the column's text.
      out = text ? reinterpret_cast<const char*>(text) : "(null)";
    }
    sqlite3_finalize(stmt);
  }
  // Also reached when opening failed, since SQLite hands out a handle in that case too and it has
  // to be closed.
  sqlite3_close(db);
  return out;
}

// A consistent copy made by another program.
void CopyWithSqlite(const std::string& from, const std::string& to) {
  sqlite3* source = nullptr;
  sqlite3* target = nullptr;
  ASSERT_EQ(sqlite3_open(from.c_str(), &source), SQLITE_OK);
  ASSERT_EQ(sqlite3_open(to.c_str(), &target), SQLITE_OK);
  // The target comes first. The backup reads through the source connection and so includes pages
  // that are still in the write-ahead log, which a plain copy of the main file would miss.
  sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
  ASSERT_NE(backup, nullptr);
  // -1 copies all remaining pages in one step, so SQLITE_DONE is expected at once.
  EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
  // Must come before the two closes: sqlite3_close refuses a connection with an unfinished backup.
  EXPECT_EQ(sqlite3_backup_finish(backup), SQLITE_OK);
  sqlite3_close(target);
  sqlite3_close(source);
}

std::u16string WidePath(const std::string& path) { return roster_test::U(path); }

// Runs `body` on a thread of its own: a fresh connection, which opens (and
// checks) the file again.
template <typename Body>
void OnNewConnection(Body body) {
  std::thread(body).join();
}

// What a file of the first two versions lacks (the natural name order and
// what is kept of the protection part) and its index by name and domain.
#define WITHOUT_VERSION_3                                                                     \
  "DROP INDEX clients_name_order; ALTER TABLE clients DROP COLUMN name_order;"                \
  "ALTER TABLE clients DROP COLUMN last_update; ALTER TABLE clients DROP COLUMN new_viruses;" \
  "ALTER TABLE clients DROP COLUMN prev_viruses;"                                             \
  "CREATE INDEX clients_name ON clients(computer_name, domain_name);"

class FileTest : public ClientDbTest {
 protected:
  FileTest() { Traces::Clear(); }
  void SetUp() override {
    if (OnPostgres()) GTEST_SKIP() << "a test of the SQLite file";
  }
  std::string Side(const std::string& name) const { return root_->File(name); }
};

TEST_F(FileTest, OurFilesCarryTheApplicationIdAndTheSchemaVersion) {
  EXPECT_EQ(Count(), 0u);
  EXPECT_EQ(QueryText(DatabaseFile(), "PRAGMA application_id"), std::to_string(kOurApplicationId));
  EXPECT_EQ(QueryText(DatabaseFile(), "PRAGMA user_version"), "3");
  EXPECT_EQ(QueryText(DatabaseFile(), "PRAGMA journal_mode"), "wal");
}

// The name is more than a label: the test searches it for "WAL" to decide whether the journal mode
// is checked.
struct ForeignCase {
  const char* name;
  const char* sql;
};

TEST_F(FileTest, AForeignFileIsRefusedAndLeftByteIdentical) {
  const ForeignCase cases[] = {
      {"another id", "PRAGMA application_id = 7; CREATE TABLE clients(guid TEXT);"},
      {"other tables", "CREATE TABLE notes(x); INSERT INTO notes VALUES(1);"},
      {"some of ours", "CREATE TABLE clients(guid TEXT); PRAGMA user_version = 1;"},
      {"another id, empty", "PRAGMA application_id = 1; PRAGMA user_version = 1;"},
      {"a WAL file of another program",
       "PRAGMA journal_mode = WAL; CREATE TABLE t(x); INSERT INTO t VALUES(2);"},
  };
  for (const ForeignCase& c : cases) {
    // Every case starts from an absent file, because Exec would otherwise add its tables to those
    // of the case before.
    std::filesystem::remove(DatabaseFile());
    Exec(DatabaseFile(), c.sql);
    // Read after Exec has closed its connection, so the bytes are those of a file at rest.
    const std::vector<uint8_t> before = roster_test::ReadFileBytes(DatabaseFile());
    Traces::Clear();
    // The second attempt shows that a refusal is not a one-time matter: the file must not be
    // accepted on a later call either.
    for (int attempt = 0; attempt < 2; ++attempt) {
      DWORD count = 0;
      err_ = 0;
      EXPECT_FALSE(DBGetClientRecordCount(&count, &err_)) << c.name;
      EXPECT_EQ(err_, kDbErrorForeignFile) << c.name;
    }
    EXPECT_TRUE(Traces::Contains(
        1, "Not a client database of this console, left as it is: " + DatabaseFile()))
        << c.name;
    // Compared before QueryText opens the file again, so that a difference can be laid to the
    // library.
    EXPECT_EQ(roster_test::ReadFileBytes(DatabaseFile()), before) << c.name;
    if (std::string(c.name).find("WAL") == std::string::npos) {
      // "delete" is SQLite's default journal mode; "wal" would mean that the library had converted
      // the file before refusing it. The case that is in WAL mode from the start cannot show this
      // and is left out.
      EXPECT_EQ(QueryText(DatabaseFile(), "PRAGMA journal_mode"), "delete") << c.name;
    }
  }
}

TEST_F(FileTest, ADatabaseOfALaterSchemaGives19) {
  Exec(DatabaseFile(), "PRAGMA application_id = " + std::to_string(kOurApplicationId) +
                           "; PRAGMA user_version = 4;");
  DWORD count = 0;
  EXPECT_FALSE(DBGetClientRecordCount(&count, &err_));
  EXPECT_EQ(err_, kDbErrorSchema);
}

TEST_F(FileTest, AFileOfTheFirstVersionIsTakenAndItsFiguresCountedOnce) {
  OnNewConnection([&] {
    alignas(8) CLIENTTABLEREC rec = Client("{v1}");
    roster_test::SetName(rec.osInfo.wszOSVersion, "Old OS");
    Insert(rec);
  });
  // As the first version left it: no id, no triggers, figures of its own.
  Exec(DatabaseFile(),
       "DROP TRIGGER clients_stats_insert; DROP TRIGGER clients_stats_delete;"
       "DROP TRIGGER clients_stats_update; DROP TRIGGER os_stats_empty; PRAGMA application_id = 0; "
       "PRAGMA user_version = 1;" WITHOUT_VERSION_3
       "UPDATE os_stats SET client_count = 99; UPDATE clients SET os_version = 'lossy';");
  OnNewConnection([&] {
    void* data = nullptr;
    ASSERT_TRUE(DBGetOrvStatisticsData(&data, &err_)) << err_;
    const ORVSTATISTICSDATA* stats = static_cast<const ORVSTATISTICSDATA*>(data);
    ASSERT_EQ(stats->dwEntryCount, 1u);
    EXPECT_EQ(Text(stats->aEntry[0].wszOSVersion), "Old OS");
    EXPECT_EQ(stats->aEntry[0].dwClientCount, 1u);
    DBFreeOrvStatisticsData(data, 0, &err_);
    ASSERT_TRUE(DBDeleteClientRecord("{v1}", &err_));
    EXPECT_FALSE(DBGetOrvStatisticsData(&data, &err_));
  });
  EXPECT_EQ(QueryText(DatabaseFile(), "PRAGMA application_id"), std::to_string(kOurApplicationId));
  EXPECT_EQ(QueryText(DatabaseFile(), "PRAGMA user_version"), "3");
}

// The second version sorted names by their bytes; its names get their
// natural order's keys once, and the index that reads them in order, and
// the protection part's kept values are derived from its bytes.
TEST_F(FileTest, AFileOfTheSecondVersionSortsItsNamesNaturallyAfterTheUpgrade) {
  OnNewConnection([&] {
    for (const char* name : {"PC-10", "pc-9", "PC-2"}) {
      alignas(8) CLIENTTABLEREC rec = Client((std::string("{") + name + "}").c_str());
      roster_test::SetName(rec.caInfo.wszComputerName, name);
      rec.avInfo.dwNewVirusCount = name[3] == '9' ? 1 : 0;
      Insert(rec);
    }
  });
  Exec(DatabaseFile(), "PRAGMA user_version = 2;" WITHOUT_VERSION_3);
  OnNewConnection([&] {
    CLIENTQUERY q{};
    q.dwSort = CLIENTQUERY_SORT_NAME;
    q.dwLimit = 10;
    CLIENTTABLEREC* list = nullptr;
    DWORD count = 0;
    DWORD total = 0;
    ASSERT_TRUE(DBQueryClientRecords(&q, &list, &count, &total, &err_)) << err_;
    EXPECT_EQ(Guids(list, count), (std::vector<std::string>{"{PC-2}", "{pc-9}", "{PC-10}"}));
    DBFreeClientTableRecords(list);
    q.dwFilters = CLIENTQUERY_NEW_DETECTIONS;
    ASSERT_TRUE(DBQueryClientRecords(&q, &list, &count, &total, &err_)) << err_;
    EXPECT_EQ(Guids(list, count), std::vector<std::string>{"{pc-9}"});
    DBFreeClientTableRecords(list);
  });
  EXPECT_EQ(QueryText(DatabaseFile(), "PRAGMA user_version"), "3");
  EXPECT_EQ(
      QueryText(DatabaseFile(),
                "SELECT group_concat(name) FROM sqlite_master WHERE name LIKE 'clients_name%'"),
      "clients_name_order");
  // The lookup by name and domain goes through the name order's index.
  OnNewConnection([&] {
    const std::u16string name = roster_test::U("pc-9");
    const std::u16string domain = roster_test::U("workgroup");
    EXPECT_TRUE(DBIsClientExistInDomain(name.c_str(), domain.c_str(), &err_)) << err_;
  });
}

// The library's settings are read when a connection opens, and a value
// that is none of the setting's is refused as such: the durability, and
// the read map (0 reads through the page cache only).
TEST_F(FileTest, SettingsAreReadAndBadValuesAreRefused) {
  const struct {
    const char* variable;
    const char* value;
    bool opens;
    const char* rule;  // what the refusal says the value must be
  } cases[] = {
      {"ROSTER_DB_DURABILITY", "full", true, ""},
      {"ROSTER_DB_DURABILITY", "NORMAL", true, ""},
      {"ROSTER_DB_DURABILITY", "", true, ""},
      {"ROSTER_DB_DURABILITY", "fast", false, "full or normal"},
      {"ROSTER_DB_READ_MAP_BYTES", "0", true, ""},
      {"ROSTER_DB_READ_MAP_BYTES", "1048576", true, ""},
      {"ROSTER_DB_READ_MAP_BYTES", "", true, ""},
      {"ROSTER_DB_READ_MAP_BYTES", "-1", false, "a number of bytes"},
      {"ROSTER_DB_READ_MAP_BYTES", "1G", false, "a number of bytes"},
  };
  for (const auto& c : cases) {
    setenv(c.variable, c.value, 1);
    Traces::Clear();
    roster_test::TempConsoleRoot root;  // a new folder: a new connection
    DWORD count = 0;
    err_ = 0;
    EXPECT_EQ(DBGetClientRecordCount(&count, &err_) != 0, c.opens) << c.variable << c.value;
    if (!c.opens) {
      EXPECT_EQ(err_, kDbErrorBadSetting);
      EXPECT_TRUE(Traces::Contains(1, std::string(c.variable) + " must be " + c.rule + ", not \"" +
                                          c.value + "\": the database is not opened."))
          << c.variable << c.value;
    }
    unsetenv(c.variable);
  }
}

TEST_F(FileTest, TheWriteAheadLogIsCutBackAfterALargeTransaction) {
  // 8 MiB, that is 8388608 bytes.
  constexpr uintmax_t kLimit = 8u << 20;
  std::vector<CLIENTTABLEREC> bulk;
  for (int i = 0; i < 3000; ++i) bulk.push_back(Client("{wal-" + std::to_string(i) + "}", i));
  // Another connection stays open, as the console's other programs do.
  sqlite3* other = nullptr;
  ASSERT_EQ(Count(), 0u);
  ASSERT_EQ(sqlite3_open(DatabaseFile().c_str(), &other), SQLITE_OK);
  ASSERT_TRUE(DBInsertClientRecords(bulk.data(), static_cast<DWORD>(bulk.size()), &err_)) << err_;
  const std::string wal = DatabaseFile() + "-wal";
  // Makes sure that the premise holds: the 3000 records, at more than 2796 bytes of log each on
  // average, carry the log past the limit in one transaction.
  EXPECT_GT(std::filesystem::file_size(wal), kLimit);  // the transaction itself
  uintmax_t largest = 0;
  for (int i = 0; i < 2000; ++i) {
    alignas(8) CLIENTTABLEREC rec = bulk[i % bulk.size()];
    rec.caInfo.dwStatus = static_cast<DWORD>(i);
    ASSERT_TRUE(DBUpdateClientRecord(rec.caInfo.szClientGUID, &rec, 0, &err_)) << err_;
    // The first ten updates leave the log time to be cut back; from then on its size is taken
    // after each update, so a single excess is enough to fail.
    if (i >= 10) largest = std::max(largest, std::filesystem::file_size(wal));
  }
  EXPECT_LE(largest, kLimit);
  sqlite3_close(other);
}

TEST_F(FileTest, AFileReplacedByRenameIsOpenedAnewAtTheNextCall) {
  Insert(Client("{before}"));
  const std::string copy = Side("copy.db");
  // The copy holds {before} alone, as {after-copy} is inserted later. That is how the counts below
  // tell the two files apart.
  CopyWithSqlite(DatabaseFile(), copy);
  Insert(Client("{after-copy}"));
  // A restore by copy and rename, the connection still open.
  ASSERT_EQ(std::rename(copy.c_str(), DatabaseFile().c_str()), 0);
  // The connection looks at its file again once its last look is 1 ms old.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The replaced file holds two clients, the restored one holds one.
  EXPECT_EQ(Count(), 1u);
  CAINFO ca;
  EXPECT_TRUE(DBGetClientInfo("{before}", &ca, &err_)) << err_;
  Insert(Client("{after-restore}"));
  // Mixing the replaced file's write-ahead log into the restored file would damage it, and this
  // check would report that.
  EXPECT_EQ(QueryText(DatabaseFile(), "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(QueryText(DatabaseFile(), kGuidsInOrder), "{before},{after-restore}");
}

TEST_F(FileTest, AConnectionBelongsToTheFileItsFolderNamesNow) {
  // A relative console root: the working folder decides which file it is.
  const std::string parent = root_->path();
  std::filesystem::create_directories(parent + "a/config");
  std::filesystem::create_directories(parent + "b/config");
  const std::string saved = std::filesystem::current_path();
  // The text of the setting stays "." for both folders, so a connection remembered by that text
  // would answer from the wrong file.
  setenv("ROSTER_CONSOLE_ROOT", ".", 1);
  std::filesystem::current_path(parent + "a");
  Insert(Client("{in-a}"));
  std::filesystem::current_path(parent + "b");
  // A connection still bound to folder a would count 1 here.
  EXPECT_EQ(Count(), 0u);
  Insert(Client("{in-b}"));
  // Put back before the checks, as the working folder belongs to the process and not to the test.
  std::filesystem::current_path(saved);
  EXPECT_EQ(QueryText(parent + "a/config/clientdb.db", kGuidsInOrder), "{in-a}");
  EXPECT_EQ(QueryText(parent + "b/config/clientdb.db", kGuidsInOrder), "{in-b}");
  setenv("ROSTER_CONSOLE_ROOT", parent.c_str(), 1);
}

TEST_F(FileTest, BackupIsOursAndARestoreRefusesAForeignFile) {
  Insert(Client("{kept}"));
  const std::string copy = Side("backup.db");
  std::u16string wide = WidePath(copy);
  ASSERT_TRUE(DBBackupDatabase(wide.c_str(), &err_)) << err_;
  EXPECT_EQ(QueryText(copy, "PRAGMA application_id"), std::to_string(kOurApplicationId));
  EXPECT_EQ(QueryText(copy, kGuidsInOrder), "{kept}");

  const std::string foreign = Side("foreign.db");
  Exec(foreign, "CREATE TABLE notes(x);");
  std::u16string foreignWide = WidePath(foreign);
  EXPECT_FALSE(DBRestoreDatabase(foreignWide.c_str(), &err_));
  EXPECT_EQ(err_, kDbErrorForeignFile);
  // Restoring from an absent file must fail with the code for a missing console and must not
  // create that file.
  std::u16string missing = WidePath(Side("missing.db"));
  EXPECT_FALSE(DBRestoreDatabase(missing.c_str(), &err_));
  EXPECT_EQ(err_, kDbErrorNoConsole);
  EXPECT_FALSE(roster_test::FileExists(Side("missing.db")));
  EXPECT_FALSE(DBBackupDatabase(nullptr, &err_));
  EXPECT_EQ(err_, kDbErrorInvalidArgument);
  // The refused restores must have left the client in place.
  EXPECT_EQ(Count(), 1u);
}

TEST_F(FileTest, ABackupOntoALiveFileOrIntoTheConfigurationFolderIsRefused) {
  Insert(Client("{acknowledged}"));
  const std::string live = DatabaseFile();
  ASSERT_TRUE(roster_test::FileExists(live + "-wal"));  // the connection is open
  ASSERT_TRUE(roster_test::FileExists(live + "-shm"));
  ASSERT_EQ(symlink(live.c_str(), Side("link-to-live.db").c_str()), 0);
  ASSERT_EQ(symlink((live + "-wal").c_str(), Side("link-to-wal").c_str()), 0);
  ASSERT_EQ(link(live.c_str(), Side("hard-link.db").c_str()), 0);
  // Dangling: it ends at a name in the configuration folder.
  ASSERT_EQ(symlink("config/next.db", Side("link-into-config").c_str()), 0);
  std::filesystem::create_directories(root_->ConfigDir() + "below");
  const std::string targets[] = {
      live,
      live + "-wal",
      live + "-shm",
      live + "-journal",  // not there now, SQLite's name all the same
      root_->ConfigDir() + "other.db",
      root_->ConfigDir() + "below/other.db",
      root_->ConfigDir() + "../config/clientdb.db-wal",
      Side("link-to-live.db"),
      Side("link-to-wal"),
      Side("hard-link.db"),
      Side("link-into-config"),
  };
  for (const std::string& target : targets) {
    const bool existed = std::filesystem::exists(std::filesystem::symlink_status(target));
    const std::vector<uint8_t> before =
        existed ? roster_test::ReadFileBytes(target) : std::vector<uint8_t>{};
    Traces::Clear();
    err_ = 0;
    std::u16string wide = WidePath(target);
    EXPECT_FALSE(DBBackupDatabase(wide.c_str(), &err_)) << target;
    EXPECT_EQ(err_, kDbErrorLiveFile) << target;
    EXPECT_TRUE(Traces::Contains(1, "Backup refused: " + target +
                                        " is the live database, one of its companion files, "
                                        "or in the configuration folder"))
        << target;
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(target)), existed) << target;
    if (existed) {
      EXPECT_EQ(roster_test::ReadFileBytes(target), before) << target;
    }
  }
  EXPECT_FALSE(roster_test::FileExists(root_->ConfigDir() + "next.db"));
  // Nothing was written beside any of them, and every acknowledged write is read.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root_->ConfigDir())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names,
            (std::set<std::string>{"below", "clientdb.db", "clientdb.db-shm", "clientdb.db-wal"}));
  EXPECT_TRUE(std::filesystem::is_empty(root_->ConfigDir() + "below"));
  OnNewConnection([] {
    DWORD err = 0;
    CAINFO ca;
    EXPECT_TRUE(DBGetClientInfo("{acknowledged}", &ca, &err)) << err;
  });
  EXPECT_EQ(QueryText(live, "PRAGMA integrity_check"), "ok");
  // A copy outside the folder still works.
  std::u16string fine = WidePath(Side("fine.db"));
  EXPECT_TRUE(DBBackupDatabase(fine.c_str(), &err_)) << err_;
}

// An index that disagrees with its table: quick_check passes it, and a
// lookup through the index finds the wrong row.
void DamageAnIndex(const std::string& path) {
  const std::string original = QueryText(path,
                                         "SELECT sql FROM sqlite_schema WHERE name = "
                                         "'clients_name_order'");
  ASSERT_NE(original.find("name_order"), std::string::npos) << original;
  // While SQLite believes the index is over other columns, a change of the
  // names leaves its entries as they were.
  Exec(path,
       "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = 'CREATE INDEX "
       "clients_name_order ON clients(agent_value, attention)' WHERE name = 'clients_name_order';");
  Exec(path, "UPDATE clients SET name_order = x'00' || name_order;");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA writable_schema = ON", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db, "UPDATE sqlite_schema SET sql = ?1 WHERE name = 'clients_name_order'",
                         -1, &stmt, nullptr),
      SQLITE_OK);
  sqlite3_bind_text(stmt, 1, original.c_str(), -1, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  ASSERT_EQ(QueryText(path, "PRAGMA quick_check"), "ok");
  ASSERT_NE(QueryText(path, "PRAGMA integrity_check"), "ok");
}

TEST_F(FileTest, ARestoreRefusesADamagedOrEmptyCopyAndChangesNothing) {
  Insert(Client("{in-copy}"));
  const std::string copy = Side("damaged.db");
  std::u16string wide = WidePath(copy);
  ASSERT_TRUE(DBBackupDatabase(wide.c_str(), &err_)) << err_;
  Insert(Client("{after-copy}"));
  DamageAnIndex(copy);
  EXPECT_FALSE(DBRestoreDatabase(wide.c_str(), &err_));
  EXPECT_EQ(err_, kDbErrorCorrupt);

  // No schema at all: not a client database, not one of another version.
  for (const char* name : {"zero-length.db", "no-tables.db"}) {
    const std::string empty = Side(name);
    roster_test::WriteFileBytes(empty, {});
    if (std::string(name) == "no-tables.db") Exec(empty, "PRAGMA user_version = 0; VACUUM;");
    std::u16string emptyWide = WidePath(empty);
    err_ = 0;
    EXPECT_FALSE(DBRestoreDatabase(emptyWide.c_str(), &err_)) << name;
    EXPECT_EQ(err_, kDbErrorForeignFile) << name;
  }
  // The live files are no source either.
  for (const std::string& live : {DatabaseFile(), DatabaseFile() + "-wal"}) {
    std::u16string liveWide = WidePath(live);
    EXPECT_FALSE(DBRestoreDatabase(liveWide.c_str(), &err_)) << live;
    EXPECT_EQ(err_, kDbErrorLiveFile) << live;
  }
  EXPECT_EQ(Count(), 2u);
  EXPECT_EQ(QueryText(DatabaseFile(), kGuidsInOrder), "{in-copy},{after-copy}");
  EXPECT_EQ(QueryText(DatabaseFile(), "PRAGMA integrity_check"), "ok");
}

// A writer of the restore's source may commit between the source's checks
// and its copy: what is copied must be what was checked. Here a writer
// flips the source between our version and a later one; every restore that
// succeeds leaves the live file at ours (refused ones see the later one).
TEST_F(FileTest, ARestoreCopiesTheSnapshotOfTheSourceThatItChecked) {
  CLIENTDB_SQLITE_ONLY();
  std::vector<CLIENTTABLEREC> bulk;
  for (int i = 0; i < 3000; ++i) bulk.push_back(Client("{bulk-" + std::to_string(i) + "}"));
  ASSERT_TRUE(DBInsertClientRecords(bulk.data(), static_cast<DWORD>(bulk.size()), &err_)) << err_;
  const std::string copy = Side("flipped.db");
  std::u16string wide = WidePath(copy);
  ASSERT_TRUE(DBBackupDatabase(wide.c_str(), &err_)) << err_;
  // The copy flips between this build's version and one it refuses.
  const std::string version = QueryText(DatabaseFile(), "PRAGMA user_version");
  const std::string current = "PRAGMA user_version = " + version;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(copy.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    sqlite3_exec(db, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    while (!stop.load()) {
      sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
      sqlite3_exec(db, current.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
  });
  int restored = 0;
  for (int i = 0; i < 40 && restored < 8; ++i) {
    err_ = 0;
    if (!DBRestoreDatabase(wide.c_str(), &err_)) {
      EXPECT_EQ(err_, kDbErrorSchema);
      continue;
    }
    ++restored;
    const std::string found = QueryText(DatabaseFile(), "PRAGMA user_version");
    EXPECT_EQ(found, version) << "restore " << i;
    if (found != version) break;
  }
  stop = true;
  writer.join();
  EXPECT_GT(restored, 0);
}

// In a process that cannot write the configuration folder (as root: one
// run as nobody). 0, or the step that went wrong.
int ReadOnlyReader(int fromParent, int toParent) {
  if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                         setresuid(65534, 65534, 65534) != 0)) {
    return 1;
  }
  DWORD err = 0;
  DWORD count = 0;
  CAINFO ca;
  if (!DBGetClientRecordCount(&count, &err) || count != 2) return 2;
  if (!DBGetClientInfo("{a}", &ca, &err)) return 3;
  QWORD before = 0;
  if (!DBGetDataVersion(&before, &err)) return 9;
  // Writes say why they fail: the file is read-only here.
  if (DBDeleteClientRecord("{a}", &err) || err != kDbErrorIo) return 4;
  err = 0;
  if (DBBeginTransaction(&err) || err != kDbErrorIo) return 5;
  if (!DBBeginReadTransaction(&err) || !DBGetClientInfo("{b}", &ca, &err) ||
      !DBEndTransaction(1, &err)) {
    return 6;
  }
  char expected = 0;
  if (write(toParent, "r", 1) != 1 || read(fromParent, &expected, 1) != 1) return 7;
  // A writer of another user started meanwhile: its commit is read.
  usleep(5000);
  if (!DBGetClientRecordCount(&count, &err) || count != static_cast<DWORD>(expected)) return 8;
  // The version tells the change too.
  QWORD after = 0;
  if (!DBGetDataVersion(&after, &err)) return 10;
  if (expected == 3 && after == before) return 11;
  return 0;
}

// A reader of another user in a folder it cannot write, and root writing
// meanwhile: keeping its log, or committing and closing so that no log is
// left and only the file's size and time tell of the change. The reader
// reads through its page cache, as rosterctl's whole walks do.
class ReadOnlyRootTest : public FileTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReadOnlyRootTest, AFolderThisProcessCannotWriteIsStillRead) {
  const bool writerCloses = GetParam();
  setenv("ROSTER_DB_READ_MAP_BYTES", "0", 1);
  // Written and closed: no write-ahead log is left.
  OnNewConnection([this] {
    Insert(Client("{a}"));
    Insert(Client("{b}"));
  });
  ASSERT_FALSE(roster_test::FileExists(DatabaseFile() + "-wal"));
  const std::string top = root_->File("");
  ASSERT_EQ(chmod(top.c_str(), 0755), 0);
  ASSERT_EQ(chmod(DatabaseFile().c_str(), 0444), 0);
  ASSERT_EQ(chmod(root_->ConfigDir().c_str(), 0555), 0);
  int toChild[2];
  int toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(ReadOnlyReader(toChild[0], toParent[1]));
  // A child that ends early ends the wait as well.
  close(toParent[1]);
  close(toChild[0]);
  char c = 0;
  const bool waiting = read(toParent[0], &c, 1) == 1;
  EXPECT_TRUE(waiting);
  // Root can write the folder all the same: a writer that keeps its log.
  char expected = 2;
  if (waiting && geteuid() == 0) {
    if (writerCloses) {
      OnNewConnection([this] { Insert(Client("{c}")); });
      EXPECT_FALSE(roster_test::FileExists(DatabaseFile() + "-wal"));
    } else {
      Insert(Client("{c}"));
      EXPECT_TRUE(roster_test::FileExists(DatabaseFile() + "-wal"));
    }
    expected = 3;
  }
  if (waiting) {
    EXPECT_EQ(write(toChild[1], &expected, 1), 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "step " << WEXITSTATUS(status);
  close(toChild[1]);
  close(toParent[0]);
  chmod(root_->ConfigDir().c_str(), 0755);
  chmod(DatabaseFile().c_str(), 0644);
  unsetenv("ROSTER_DB_READ_MAP_BYTES");
}

INSTANTIATE_TEST_SUITE_P(Writer, ReadOnlyRootTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "ClosesItsLog" : "KeepsItsLog";
                         });

TEST_F(FileTest, ARestoreUnderARunningProcessIsWhatThatProcessReadsNext) {
  Insert(Client("{in-backup}"));
  const std::string copy = Side("backup.db");
  std::u16string wide = WidePath(copy);
  ASSERT_TRUE(DBBackupDatabase(wide.c_str(), &err_)) << err_;
  Insert(Client("{not-in-backup}"));

  // One pipe for each direction, carrying one byte as a signal: the child reports that it has read
  // the store, the parent restores, then lets the child go on. In each pair, [0] is the end to
  // read and [1] the end to write.
  int toChild[2];
  int toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A running console program: its connection is open across the restore.
    DWORD err = 0;
    DWORD count = 0;
    bool ok = DBGetClientRecordCount(&count, &err) && count == 2;
    char c = 1;
    // `ok` stands last so that the exchange takes place even if the first count was wrong. The
    // parent holds a write end of its own, so without this byte its read would wait forever.
    ok = write(toParent[1], &c, 1) == 1 && read(toChild[0], &c, 1) == 1 && ok;
    CAINFO ca;
    ok = ok && DBGetClientRecordCount(&count, &err) && count == 1;
    ok = ok && DBGetClientInfo("{in-backup}", &ca, &err);
    // The error code is checked as well, so that a call failing for another reason does not count
    // as an absent record.
    ok = ok && !DBGetClientInfo("{not-in-backup}", &ca, &err) && err == kDbErrorNoRecord;
    CLIENTTABLEREC rec = Client("{from-child}");
    ok = ok && DBInsertClientRecord(&rec, &err);
    // The exit code carries the child's result to the parent. _exit skips the destructors and exit
    // handlers that belong to the parent's copy of the test.
    _exit(ok ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  ASSERT_TRUE(DBRestoreDatabase(wide.c_str(), &err_)) << err_;
  ASSERT_EQ(write(toChild[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // {in-backup} and the child's {from-child}; {not-in-backup} went with the restore.
  EXPECT_EQ(Count(), 2u);
  CAINFO ca;
  EXPECT_TRUE(DBGetClientInfo("{from-child}", &ca, &err_)) << err_;
  EXPECT_EQ(QueryText(DatabaseFile(), "PRAGMA integrity_check"), "ok");
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

}  // namespace
}  // namespace clientdb_test
