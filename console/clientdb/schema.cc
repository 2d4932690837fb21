#include "console/clientdb/schema.h"

#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "console/clientdb/sqlite_error.h"
#include "outside/clientdb.h"

namespace clientdb {

namespace {

// Derived columns come before the sub-record bytes, so that scans over them
// read only the local part of a row and never its overflow pages.
constexpr const char kCreateSql[] =
    "CREATE TABLE clients ("
    "  guid TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,"
    "  computer_name TEXT NOT NULL COLLATE NOCASE,"
    "  domain_name TEXT NOT NULL COLLATE NOCASE,"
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
    "  cainfo BLOB NOT NULL,"
    "  osinfo BLOB NOT NULL,"
    "  avinfo BLOB NOT NULL);"
    "CREATE INDEX clients_group ON clients(group_id);"
    "CREATE INDEX clients_connected ON clients(connected);"
    "CREATE INDEX clients_os ON clients(os_version);"
    "CREATE INDEX clients_name ON clients(computer_name, domain_name);"
    "CREATE TABLE groups ("
    "  group_id INTEGER PRIMARY KEY,"
    "  policy_id INTEGER NOT NULL,"
    "  details BLOB NOT NULL);"
    "CREATE TABLE os_stats ("
    "  os_version TEXT NOT NULL PRIMARY KEY,"
    "  client_count INTEGER NOT NULL,"
    "  connected_count INTEGER NOT NULL,"
    "  protected_count INTEGER NOT NULL,"
    "  flagged_count INTEGER NOT NULL,"
    "  refreshed INTEGER NOT NULL);"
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

int ReadUserVersion(sqlite3* db, int* version) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      *version = sqlite3_column_int(stmt, 0);
      rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(stmt);
  return rc;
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

// Within BEGIN IMMEDIATE: the first connection to get there creates.
int CreateIfMissing(sqlite3* db) {
  int rc = ExecWithRetry(db, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return rc;
  int version = 0;
  rc = ReadUserVersion(db, &version);
  if (rc == SQLITE_OK && version == 0) {
    rc = sqlite3_exec(db, kCreateSql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = InsertDefaultGroup(db);
    if (rc == SQLITE_OK) {
      rc = sqlite3_exec(db, "PRAGMA user_version = 1", nullptr, nullptr, nullptr);
    }
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return rc;
}

}  // namespace

static_assert(kSchemaVersion == 1, "the creation text sets user_version 1");

DWORD EnsureSchema(sqlite3* db) {
  int version = 0;
  int rc = ReadUserVersion(db, &version);
  if (rc == SQLITE_OK && version == kSchemaVersion) {
    // Already created: WAL mode is kept in the file.
    return 0;
  }
  if (rc != SQLITE_OK) return MapSqliteError(rc);
  if (version > kSchemaVersion) return kDbErrorSchema;
  rc = ExecWithRetry(db, "PRAGMA journal_mode = WAL");
  if (rc == SQLITE_OK) rc = CreateIfMissing(db);
  if (rc != SQLITE_OK) return MapSqliteError(rc);
  rc = ReadUserVersion(db, &version);
  if (rc != SQLITE_OK) return MapSqliteError(rc);
  return version == kSchemaVersion ? 0 : kDbErrorSchema;
}

}  // namespace clientdb
