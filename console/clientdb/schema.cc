#include "console/clientdb/schema.h"

#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "console/clientdb/derived.h"
#include "console/clientdb/natural_key.h"
#include "console/clientdb/sqlite_error.h"
#include "console/clientdb/text_key.h"
#include "outside/clientdb.h"

namespace clientdb {

namespace {

// Keyed by the text alone: one b-tree to find and change a row.
#define OS_STATS_TABLE                      \
  "CREATE TABLE os_stats ("                 \
  "  os_version TEXT NOT NULL PRIMARY KEY," \
  "  client_count INTEGER NOT NULL,"        \
  "  connected_count INTEGER NOT NULL,"     \
  "  protected_count INTEGER NOT NULL,"     \
  "  flagged_count INTEGER NOT NULL,"       \
  "  refreshed INTEGER NOT NULL) WITHOUT ROWID;"

// The name order's own index: a page sorted by name reads it in order, and
// a lookup by name and domain finds its rows through it.
#define NAME_ORDER_INDEX "CREATE INDEX clients_name_order ON clients(name_order, domain_name);"

// Derived columns come before the sub-record bytes, so that scans over them
// read only the local part of a row and never its overflow pages.
constexpr const char kCreateSql[] =
    "CREATE TABLE clients ("
    "  guid TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,"
    "  computer_name TEXT NOT NULL COLLATE NOCASE,"
    "  domain_name TEXT NOT NULL COLLATE NOCASE,"
    "  name_order BLOB NOT NULL,"
    "  client_type INTEGER NOT NULL,"
    "  status INTEGER NOT NULL,"
    "  connected INTEGER NOT NULL,"
    "  group_id INTEGER NOT NULL,"
    "  offline_task INTEGER NOT NULL,"
    "  last_connection INTEGER,"
    "  os_version TEXT NOT NULL,"
    "  av_flags INTEGER NOT NULL,"
    "  av_flags_a INTEGER NOT NULL,"
    "  attention INTEGER NOT NULL,"
    "  agent_value INTEGER NOT NULL,"
    "  last_update INTEGER,"
    "  new_viruses INTEGER NOT NULL,"
    "  prev_viruses INTEGER NOT NULL,"
    "  cainfo BLOB NOT NULL,"
    "  osinfo BLOB NOT NULL,"
    "  avinfo BLOB NOT NULL);"
    "CREATE INDEX clients_group ON clients(group_id);"
    "CREATE INDEX clients_connected ON clients(connected);" NAME_ORDER_INDEX
    "CREATE TABLE groups ("
    "  group_id INTEGER PRIMARY KEY,"
    "  policy_id INTEGER NOT NULL,"
    "  details BLOB NOT NULL);" OS_STATS_TABLE
    "CREATE TABLE actions ("
    "  action_id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  guid TEXT NOT NULL COLLATE NOCASE REFERENCES clients(guid) ON DELETE CASCADE,"
    "  action_type INTEGER NOT NULL,"
    "  status INTEGER NOT NULL,"
    "  info BLOB NOT NULL);"
    "CREATE INDEX actions_guid ON actions(guid);"
    "CREATE TABLE devices ("
    "  computer_name TEXT NOT NULL COLLATE NOCASE,"
    "  position INTEGER NOT NULL,"
    "  ip_address INTEGER NOT NULL,"
    "  info BLOB NOT NULL,"
    "  PRIMARY KEY (computer_name, position));"
    "CREATE TABLE rp_clients ("
    "  guid TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,"
    "  record BLOB NOT NULL);";

// The per-OS figures follow every write of a client in the same
// transaction, at the cost of one keyed row per OS touched. An update that
// changes none of the counted columns runs no statement here.
#define STATS_NOW "CAST(strftime('%s', 'now') AS INTEGER)"
#define STATS_ADD(row)                                                                \
  "INSERT INTO os_stats(os_version, client_count, connected_count, protected_count, " \
  "flagged_count, refreshed) VALUES(" row ".os_version, 1, " row ".connected, " row   \
  ".av_flags & 1, (" row ".status & 8) != 0, " STATS_NOW                              \
  ") "                                                                                \
  "ON CONFLICT(os_version) DO UPDATE SET client_count = client_count + 1, "           \
  "connected_count = connected_count + excluded.connected_count, "                    \
  "protected_count = protected_count + excluded.protected_count, "                    \
  "flagged_count = flagged_count + excluded.flagged_count, refreshed = excluded.refreshed;"
#define STATS_REMOVE(row)                                                               \
  "UPDATE os_stats SET client_count = client_count - 1, "                               \
  "connected_count = connected_count - " row                                            \
  ".connected, "                                                                        \
  "protected_count = protected_count - (" row                                           \
  ".av_flags & 1), "                                                                    \
  "flagged_count = flagged_count - ((" row ".status & 8) != 0), refreshed = " STATS_NOW \
  " WHERE os_version = " row ".os_version;"

constexpr const char kStatsTriggersSql[] =
    "CREATE TRIGGER clients_stats_insert AFTER INSERT ON clients BEGIN " STATS_ADD("NEW") " END;"
    "CREATE TRIGGER clients_stats_delete AFTER DELETE ON clients BEGIN " STATS_REMOVE("OLD") " END;"
    "CREATE TRIGGER clients_stats_update AFTER UPDATE OF os_version, connected, av_flags, status "
    "ON clients WHEN OLD.os_version IS NOT NEW.os_version OR OLD.connected != NEW.connected "
    "OR (OLD.av_flags & 1) != (NEW.av_flags & 1) "
    "OR ((OLD.status & 8) != 0) != ((NEW.status & 8) != 0) "
    "BEGIN " STATS_REMOVE("OLD") STATS_ADD("NEW") " END;"
    // An OS without clients leaves the figures.
    "CREATE TRIGGER os_stats_empty AFTER UPDATE OF client_count ON os_stats "
    "WHEN NEW.client_count <= 0 BEGIN "
    "DELETE FROM os_stats WHERE os_version = NEW.os_version; END;";

#undef STATS_NOW
#undef STATS_ADD
#undef STATS_REMOVE

// A database of the first version: its figures are counted once, and the
// index that its counting needed goes (every change of an OS would pay for
// it).
constexpr const char kRecountStatsSql[] =
    "DROP INDEX IF EXISTS clients_os;"
    "DROP TABLE os_stats;" OS_STATS_TABLE
    "INSERT INTO os_stats(os_version, client_count, connected_count, protected_count, "
    "flagged_count, refreshed) "
    "SELECT os_version, count(*), sum(connected), sum(av_flags & 1), sum((status & 8) != 0), "
    "CAST(strftime('%s', 'now') AS INTEGER) FROM clients GROUP BY os_version;";

// Our tables, as sqlite_master names them (sqlite_sequence is SQLite's).
constexpr const char* kOurTables[] = {"actions",  "clients",    "devices",        "groups",
                                      "os_stats", "rp_clients", "sqlite_sequence"};

constexpr const char kDefaultGroupName[] = "Default";

// Opening statements can meet another connection that is creating the file
// or switching it to WAL; SQLite answers some of these races with BUSY
// without calling the busy handler.
constexpr int kOpenAttempts = 200;
constexpr auto kOpenRetryPause = std::chrono::milliseconds(10);

bool Busy(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED; }

int ExecWithRetry(sqlite3* db, const char* sql) {
  int rc = SQLITE_OK;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (!Busy(rc)) break;
    std::this_thread::sleep_for(kOpenRetryPause);
  }
  return rc;
}

int ReadInt(sqlite3* db, const char* sql, int64_t* value) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      *value = sqlite3_column_int64(stmt, 0);
      rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(stmt);
  return rc;
}

// Whether the file's tables are exactly ours, or there are none.
int ReadTables(sqlite3* db, bool* none, bool* ours) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &stmt,
                              nullptr);
  std::set<std::string> names;
  while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const unsigned char* name = sqlite3_column_text(stmt, 0);
    names.emplace(name != nullptr ? reinterpret_cast<const char*>(name) : "");
    rc = SQLITE_OK;
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) return rc;
  *none = names.empty();
  *ours = names == std::set<std::string>(std::begin(kOurTables), std::end(kOurTables));
  return SQLITE_OK;
}

enum class FileState {
  kCurrent,
  kNew,
  kFirstVersion,
  kSecondVersion,
  kLaterVersion,
  kUnknownVersion,
  kForeign
};

int Classify(sqlite3* db, FileState* state) {
  int64_t id = 0;
  int64_t version = 0;
  int rc = ReadInt(db, "PRAGMA application_id", &id);
  if (rc == SQLITE_OK) rc = ReadInt(db, "PRAGMA user_version", &version);
  if (rc != SQLITE_OK) return rc;
  if (id == kApplicationId && version == kSchemaVersion) {
    *state = FileState::kCurrent;
    return SQLITE_OK;
  }
  if (id != 0 && id != kApplicationId) {
    *state = FileState::kForeign;
    return SQLITE_OK;
  }
  bool none = false;
  bool ours = false;
  rc = ReadTables(db, &none, &ours);
  if (rc != SQLITE_OK) return rc;
  if (id == 0 && none && version == 0) {
    *state = FileState::kNew;
  } else if (ours && version == 1) {
    // Made before the files were marked: the first version had no id.
    *state = FileState::kFirstVersion;
  } else if (id == kApplicationId && ours && version == 2) {
    *state = FileState::kSecondVersion;
  } else if (id == kApplicationId) {
    *state = version > kSchemaVersion ? FileState::kLaterVersion : FileState::kUnknownVersion;
  } else {
    *state = FileState::kForeign;
  }
  return SQLITE_OK;
}

DWORD StateError(FileState state) {
  switch (state) {
    case FileState::kForeign:
      return kDbErrorForeignFile;
    case FileState::kLaterVersion:
    case FileState::kUnknownVersion:
      return kDbErrorSchema;
    default:
      return 0;
  }
}

int InsertDefaultGroup(sqlite3* db) {
  GROUPDETAILS details;
  std::memset(&details, 0, sizeof(details));
  for (size_t i = 0; kDefaultGroupName[i] != '\0'; ++i) {
    details.wszGroupName[i] = static_cast<WCHAR>(kDefaultGroupName[i]);
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(
      db, "INSERT INTO groups(group_id, policy_id, details) VALUES(0, 0, ?1)", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_bind_blob(stmt, 1, &details, sizeof(details), SQLITE_STATIC);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// The first version kept texts through SQLite's own UTF-16 conversion,
// which merges some texts with unpaired surrogates; they are derived again
// from the stored bytes. A row whose bytes have the wrong size keeps its
// texts.
int DeriveTextsAgain(sqlite3* db) {
  struct Row {
    int64_t rowid;
    std::string computer, domain, os;
  };
  std::vector<Row> rows;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT rowid, cainfo, osinfo FROM clients", -1, &stmt, nullptr);
  auto key = [](const void* blob, size_t offset) {
    const BYTE* field = static_cast<const BYTE*>(blob) + offset;
    std::string out(CLIENT_NAME_CCH * kTextKeyBytesPerUnit, '\0');
    out.resize(EncodeTextKey(field, WideLength(field, CLIENT_NAME_CCH), out.data()));
    return out;
  };
  while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    rc = SQLITE_OK;
    const void* ca = sqlite3_column_blob(stmt, 1);
    const bool caFits = sqlite3_column_bytes(stmt, 1) == static_cast<int>(sizeof(CAINFO));
    const void* os = sqlite3_column_blob(stmt, 2);
    const bool osFits = sqlite3_column_bytes(stmt, 2) == static_cast<int>(sizeof(OSINFO));
    if (!caFits || !osFits || ca == nullptr || os == nullptr) continue;
    rows.push_back({sqlite3_column_int64(stmt, 0), key(ca, offsetof(CAINFO, wszComputerName)),
                    key(ca, offsetof(CAINFO, wszDomainName)),
                    key(os, offsetof(OSINFO, wszOSVersion))});
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) return rc;
  rc = sqlite3_prepare_v2(
      db,
      "UPDATE clients SET computer_name = ?1, domain_name = ?2, os_version = ?3 WHERE rowid = ?4",
      -1, &stmt, nullptr);
  for (size_t i = 0; rc == SQLITE_OK && i < rows.size(); ++i) {
    const Row& row = rows[i];
    sqlite3_bind_text64(stmt, 1, row.computer.data(), row.computer.size(), SQLITE_STATIC,
                        SQLITE_UTF8);
    sqlite3_bind_text64(stmt, 2, row.domain.data(), row.domain.size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_text64(stmt, 3, row.os.data(), row.os.size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_int64(stmt, 4, row.rowid);
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  return rc;
}

// Versions 1 and 2 sorted names by their bytes alone and kept nothing of
// the protection part beside it: the natural order's key is derived from
// every stored name, the last update and the virus counts from the stored
// bytes (a part of the wrong size keeps no time and counts of 0). ALTER
// TABLE puts them after the sub-records, where a filter on them reads the
// whole row; the name order's index holds its key, so a sort by name never
// does.
constexpr const char kAddVersion3ColumnsSql[] =
    "ALTER TABLE clients ADD COLUMN name_order BLOB NOT NULL DEFAULT x'';"
    "ALTER TABLE clients ADD COLUMN last_update INTEGER;"
    "ALTER TABLE clients ADD COLUMN new_viruses INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE clients ADD COLUMN prev_viruses INTEGER NOT NULL DEFAULT 0;";

int AddVersion3Columns(sqlite3* db) {
  int rc = sqlite3_exec(db, kAddVersion3ColumnsSql, nullptr, nullptr, nullptr);
  sqlite3_stmt* read = nullptr;
  sqlite3_stmt* write = nullptr;
  if (rc == SQLITE_OK) {
    rc = sqlite3_prepare_v2(db, "SELECT rowid, computer_name, avinfo FROM clients", -1, &read,
                            nullptr);
  }
  if (rc == SQLITE_OK) {
    rc = sqlite3_prepare_v2(db,
                            "UPDATE clients SET name_order = ?1, last_update = ?2, "
                            "new_viruses = ?3, prev_viruses = ?4 WHERE rowid = ?5",
                            -1, &write, nullptr);
  }
  while (rc == SQLITE_OK && (rc = sqlite3_step(read)) == SQLITE_ROW) {
    const char* name = reinterpret_cast<const char*>(sqlite3_column_text(read, 1));
    const std::string order = NaturalKeyOfText(
        {name != nullptr ? name : "", static_cast<size_t>(sqlite3_column_bytes(read, 1))});
    sqlite3_bind_blob64(write, 1, order.data(), order.size(), SQLITE_TRANSIENT);
    const void* av = sqlite3_column_blob(read, 2);
    if (av != nullptr && sqlite3_column_bytes(read, 2) == static_cast<int>(sizeof(AVINFO))) {
      const AvDerived derived = DeriveAv(av);
      if (derived.lastUpdate) sqlite3_bind_int64(write, 2, *derived.lastUpdate);
      sqlite3_bind_int64(write, 3, derived.newViruses);
      sqlite3_bind_int64(write, 4, derived.prevViruses);
    } else {
      sqlite3_bind_int64(write, 3, 0);
      sqlite3_bind_int64(write, 4, 0);
    }
    sqlite3_bind_int64(write, 5, sqlite3_column_int64(read, 0));
    rc = sqlite3_step(write);
    sqlite3_clear_bindings(write);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    sqlite3_reset(write);
  }
  if (rc == SQLITE_DONE) rc = SQLITE_OK;
  sqlite3_finalize(read);
  sqlite3_finalize(write);
  // The index by name and domain that version 2 kept is the name order's
  // now: one index fewer for every write to keep.
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(db, NAME_ORDER_INDEX "DROP INDEX IF EXISTS clients_name;", nullptr, nullptr,
                      nullptr);
  }
  return rc;
}

bool InWalMode(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  bool wal =
      sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW &&
      sqlite3_stricmp(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal") == 0;
  sqlite3_finalize(stmt);
  return wal;
}

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

int MarkCurrent(sqlite3* db) {
  int rc = Exec(db, "PRAGMA application_id = " CLIENTDB_APPLICATION_ID);
  if (rc == SQLITE_OK) rc = Exec(db, "PRAGMA user_version = 3");
  return rc;
}

// Within BEGIN IMMEDIATE: the first connection to get there creates or
// upgrades; the others find the work done.
int CreateOrUpgrade(sqlite3* db, DWORD* refusal) {
  int rc = ExecWithRetry(db, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return rc;
  FileState state = FileState::kCurrent;
  rc = Classify(db, &state);
  if (rc == SQLITE_OK) *refusal = StateError(state);
  if (rc == SQLITE_OK && state == FileState::kNew) {
    rc = Exec(db, kCreateSql);
    if (rc == SQLITE_OK) rc = Exec(db, kStatsTriggersSql);
    if (rc == SQLITE_OK) rc = InsertDefaultGroup(db);
    if (rc == SQLITE_OK) rc = MarkCurrent(db);
  } else if (rc == SQLITE_OK && state == FileState::kFirstVersion) {
    // Counted before the triggers exist: the recount makes the table anew.
    rc = DeriveTextsAgain(db);
    if (rc == SQLITE_OK) rc = Exec(db, kRecountStatsSql);
    if (rc == SQLITE_OK) rc = Exec(db, kStatsTriggersSql);
    if (rc == SQLITE_OK) rc = AddVersion3Columns(db);
    if (rc == SQLITE_OK) rc = MarkCurrent(db);
  } else if (rc == SQLITE_OK && state == FileState::kSecondVersion) {
    rc = AddVersion3Columns(db);
    if (rc == SQLITE_OK) rc = MarkCurrent(db);
  }
  if (rc == SQLITE_OK && *refusal == 0) rc = Exec(db, "COMMIT");
  if (rc != SQLITE_OK || *refusal != 0) Exec(db, "ROLLBACK");
  return rc;
}

}  // namespace

static_assert(kSchemaVersion == 3, "MarkCurrent sets user_version 3");

DWORD CheckOurs(sqlite3* db, bool* current) {
  FileState state = FileState::kCurrent;
  // One snapshot for the id, the version and the tables: read one by one,
  // they could straddle another connection's creation of the file.
  const bool own = sqlite3_get_autocommit(db) != 0;
  int rc = own ? ExecWithRetry(db, "BEGIN") : SQLITE_OK;
  if (rc == SQLITE_OK) rc = Classify(db, &state);
  if (own) Exec(db, rc == SQLITE_OK ? "COMMIT" : "ROLLBACK");
  if (rc != SQLITE_OK) return MapSqliteError(rc);
  *current = state == FileState::kCurrent;
  return StateError(state);
}

DWORD EnsureSchema(sqlite3* db) {
  bool current = false;
  if (DWORD error = CheckOurs(db, &current)) return error;
  // Only now is the file known to be ours (or empty) and may be changed.
  // WAL mode is kept in the file; a copy put in place may have lost it.
  // A read-only connection reads the file in whatever mode it is.
  if (current && (InWalMode(db) || sqlite3_db_readonly(db, "main") == 1)) return 0;
  int rc = ExecWithRetry(db, "PRAGMA journal_mode = WAL");
  if (current) return rc == SQLITE_OK ? 0 : MapSqliteError(rc);
  DWORD refusal = 0;
  if (rc == SQLITE_OK) rc = CreateOrUpgrade(db, &refusal);
  if (rc != SQLITE_OK) return MapSqliteError(rc);
  if (refusal != 0) return refusal;
  if (DWORD error = CheckOurs(db, &current)) return error;
  return current ? 0 : kDbErrorSchema;
}

}  // namespace clientdb
