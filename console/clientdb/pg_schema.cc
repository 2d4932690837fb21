#include "console/clientdb/pg_schema.h"

#include <libpq-fe.h>

#include <cstring>
#include <string>

#include "console/clientdb/call_detail.h"
#include "console/clientdb/derived.h"
#include "console/clientdb/natural_key.h"
#include "console/clientdb/pg_config.h"
#include "console/clientdb/pg_connection.h"
#include "outside/clientdb.h"

namespace clientdb {

namespace {

// The per-OS figures follow every write of a client in its transaction, one
// keyed row per OS touched, stamped with the server's clock; an update that
// changes none of the counted columns runs no trigger. An OS without
// clients leaves the figures.
#define STATS_NOW "extract(epoch FROM statement_timestamp())::int8"
#define STATS_TRIGGERS                                                                           \
  "CREATE FUNCTION clients_stats() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "                \
  "IF TG_OP <> 'INSERT' THEN "                                                                   \
  "UPDATE os_stats SET client_count = client_count - 1, "                                        \
  "connected_count = connected_count - OLD.connected, "                                          \
  "protected_count = protected_count - (OLD.av_flags & 1), "                                     \
  "flagged_count = flagged_count - ((OLD.status & 8) <> 0)::int4, refreshed = " STATS_NOW        \
  " WHERE os_version = OLD.os_version; "                                                         \
  "DELETE FROM os_stats WHERE os_version = OLD.os_version AND client_count <= 0; "               \
  "END IF; "                                                                                     \
  "IF TG_OP <> 'DELETE' THEN "                                                                   \
  "INSERT INTO os_stats(os_version, client_count, connected_count, protected_count, "            \
  "flagged_count, refreshed) VALUES(NEW.os_version, 1, NEW.connected, NEW.av_flags & 1, "        \
  "((NEW.status & 8) <> 0)::int4, " STATS_NOW                                                    \
  ") ON CONFLICT (os_version) DO UPDATE SET client_count = os_stats.client_count + 1, "          \
  "connected_count = os_stats.connected_count + excluded.connected_count, "                      \
  "protected_count = os_stats.protected_count + excluded.protected_count, "                      \
  "flagged_count = os_stats.flagged_count + excluded.flagged_count, "                            \
  "refreshed = excluded.refreshed; "                                                             \
  "END IF; RETURN NULL; END $$;"                                                                 \
  "CREATE TRIGGER clients_stats_insert AFTER INSERT ON clients "                                 \
  "FOR EACH ROW EXECUTE FUNCTION clients_stats();"                                               \
  "CREATE TRIGGER clients_stats_delete AFTER DELETE ON clients "                                 \
  "FOR EACH ROW EXECUTE FUNCTION clients_stats();"                                               \
  "CREATE TRIGGER clients_stats_update AFTER UPDATE OF os_version, connected, av_flags, status " \
  "ON clients FOR EACH ROW WHEN (OLD.os_version IS DISTINCT FROM NEW.os_version "                \
  "OR OLD.connected <> NEW.connected OR (OLD.av_flags & 1) <> (NEW.av_flags & 1) "               \
  "OR ((OLD.status & 8) <> 0) <> ((NEW.status & 8) <> 0)) "                                      \
  "EXECUTE FUNCTION clients_stats();"

// Positions move only when clients are inserted or deleted: each
// transaction that does either raises the change count once (its first such
// statement, before any row of it is written), in the row of its own
// session (keyed by the backend's process ID), so that no writer ever waits
// for another's row. A range read compares the sum (pg_backend.cc). The
// mark that the transaction raised it already is a setting local to the
// transaction, so that a rolled-back savepoint takes both back. A process ID
// belongs to one live session at a time: a later session with the ID of an
// ended one goes on counting in its row.
#define CHANGE_FUNCTION                                                                        \
  "CREATE OR REPLACE FUNCTION clients_changed() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN " \
  "IF current_setting('roster.clients_changed', true) IS DISTINCT FROM 'y' THEN "              \
  "INSERT INTO clients_changes(pid, n) VALUES(pg_backend_pid(), 1) "                           \
  "ON CONFLICT (pid) DO UPDATE SET n = clients_changes.n + 1; "                                \
  "PERFORM set_config('roster.clients_changed', 'y', true); "                                  \
  "END IF; RETURN NULL; END $$;"
#define CHANGE_COUNT                                                                      \
  "CREATE TABLE clients_changes (pid int8 PRIMARY KEY, n int8 NOT NULL);" CHANGE_FUNCTION \
  "CREATE TRIGGER clients_changed BEFORE INSERT OR DELETE OR TRUNCATE ON clients "        \
  "FOR EACH STATEMENT EXECUTE FUNCTION clients_changed();"

// The name order's own index: a page sorted by name reads it in order, and
// a lookup by name and domain finds its rows through it.
#define NAME_ORDER_INDEX "CREATE INDEX clients_name_order ON clients(name_order, domain_key, seq);"

// Texts are bytea: GUIDs are 8-bit strings of any bytes, and UTF-16 texts
// are kept in a form that a UTF8 database's text type would refuse
// (pg_text.h). `seq` is the order in which clients were added.
constexpr const char kCreateSql[] =
    "CREATE TABLE clients ("
    "  seq int8 GENERATED ALWAYS AS IDENTITY,"
    "  guid_key bytea NOT NULL PRIMARY KEY,"
    "  computer_key bytea NOT NULL,"
    "  domain_key bytea NOT NULL,"
    "  name_order bytea NOT NULL,"
    "  client_type int8 NOT NULL,"
    "  status int8 NOT NULL,"
    "  connected int8 NOT NULL,"
    "  group_id int8 NOT NULL,"
    "  offline_task int8 NOT NULL,"
    "  last_connection int8,"
    "  os_version bytea NOT NULL,"
    "  av_flags int8 NOT NULL,"
    "  av_flags_a int8 NOT NULL,"
    "  attention int8 NOT NULL,"
    "  agent_value int8 NOT NULL,"
    "  last_update int8,"
    "  new_viruses int8 NOT NULL,"
    "  prev_viruses int8 NOT NULL,"
    "  cainfo bytea NOT NULL,"
    "  osinfo bytea NOT NULL,"
    "  avinfo bytea NOT NULL);"
    "CREATE UNIQUE INDEX clients_seq ON clients(seq);"
    "CREATE INDEX clients_group ON clients(group_id, seq);"
    "CREATE INDEX clients_connected ON clients(connected, seq);" NAME_ORDER_INDEX
    "CREATE TABLE groups ("
    "  group_id int8 PRIMARY KEY,"
    "  policy_id int8 NOT NULL,"
    "  details bytea NOT NULL);"
    "CREATE TABLE os_stats ("
    "  os_version bytea NOT NULL PRIMARY KEY,"
    "  client_count int8 NOT NULL,"
    "  connected_count int8 NOT NULL,"
    "  protected_count int8 NOT NULL,"
    "  flagged_count int8 NOT NULL,"
    "  refreshed int8 NOT NULL);"
    "CREATE TABLE actions ("
    "  action_id int8 GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    "  guid_key bytea NOT NULL REFERENCES clients(guid_key) ON DELETE CASCADE,"
    "  action_type int8 NOT NULL,"
    "  status int8 NOT NULL,"
    "  info bytea NOT NULL);"
    "CREATE INDEX actions_guid ON actions(guid_key);"
    "CREATE TABLE devices ("
    "  computer_key bytea NOT NULL,"
    "  position int8 NOT NULL,"
    "  ip_address int8 NOT NULL,"
    "  info bytea NOT NULL,"
    "  PRIMARY KEY (computer_key, position));"
    "CREATE TABLE rp_clients ("
    "  seq int8 GENERATED ALWAYS AS IDENTITY,"
    "  guid_key bytea NOT NULL PRIMARY KEY,"
    "  group_id int8 NOT NULL,"
    "  record bytea NOT NULL);"
    "CREATE UNIQUE INDEX rp_clients_seq ON rp_clients(seq);"
    "CREATE INDEX rp_clients_group ON rp_clients(group_id);" STATS_TRIGGERS CHANGE_COUNT
    "CREATE TABLE roster_clientdb_schema (version int8 NOT NULL);"
    "INSERT INTO roster_clientdb_schema VALUES (4);";
static_assert(kPgSchemaVersion == 4, "the creation and upgrade texts store version 4");

// Version 1 had no change count.
constexpr const char kUpgradeFrom1Sql[] = CHANGE_COUNT;

// Version 2 kept the count in 16 rows chosen by process ID modulo 16, which
// sessions shared. They become rows keyed by those numbers (no backend has
// such a low process ID for long, and one that has goes on counting there),
// folded away like the rows of ended sessions; the sum stays.
constexpr const char kUpgradeFrom2Sql[] =
    "ALTER TABLE clients_changes RENAME COLUMN slot TO pid;" CHANGE_FUNCTION;

// Versions 1 to 3 had no natural name order and kept nothing of the
// protection part beside it: the columns come first, their values are
// derived by AddVersion4Values, the index last.
constexpr const char kAddVersion4ColumnsSql[] =
    "ALTER TABLE clients ADD COLUMN name_order bytea NOT NULL DEFAULT ''::bytea,"
    " ADD COLUMN last_update int8, ADD COLUMN new_viruses int8 NOT NULL DEFAULT 0,"
    " ADD COLUMN prev_viruses int8 NOT NULL DEFAULT 0;";
// The index by name and domain of version 3 is the name order's now.
constexpr const char kUpgradeTo4Sql[] = NAME_ORDER_INDEX
    "DROP INDEX IF EXISTS clients_name; UPDATE roster_clientdb_schema SET version = 4;";

// The rows of sessions that have ended go into this session's row, in one
// statement, so that the sum never changes: rows stay as many as the
// sessions that changed clients since the last session began. Rows that
// another session has locked (folding them too, or a session that just got
// such a process ID and counts in it) are left for later, so that this
// never waits.
constexpr const char kFoldSql[] =
    "WITH ended AS (DELETE FROM clients_changes WHERE pid IN ("
    "SELECT pid FROM clients_changes c WHERE pid <> pg_backend_pid() AND NOT EXISTS ("
    "SELECT 1 FROM pg_stat_activity a WHERE a.pid = c.pid) FOR UPDATE OF c SKIP LOCKED) "
    "RETURNING n) "
    "INSERT INTO clients_changes(pid, n) SELECT pg_backend_pid(), sum(n) FROM ended "
    "HAVING count(*) > 0 ON CONFLICT (pid) DO UPDATE SET n = clients_changes.n + excluded.n";

#undef STATS_NOW
#undef STATS_TRIGGERS
#undef CHANGE_FUNCTION
#undef CHANGE_COUNT
#undef NAME_ORDER_INDEX

// Sessions that race to create the schema wait for each other here, and
// look again only once the lock is theirs: outside the transaction, so that
// the look sees what the session before them committed.
constexpr const char kCreationLock[] = "SELECT pg_advisory_lock(1380930388)";
// The lock belongs to the session, not to a transaction: neither COMMIT nor ROLLBACK releases it,
// so each way out after taking it has to run this with the same key.
constexpr const char kCreationUnlock[] = "SELECT pg_advisory_unlock(1380930388)";

constexpr const char kDefaultGroupName[] = "Default";

// Accepts both kinds of success, since the lock calls are SELECTs and return a row while BEGIN,
// COMMIT and the creation text do not. For a text of several statements PQexec returns the last
// result, and the server stops at the first error, so a failure in the middle still shows here.
bool Run(PGconn* conn, const char* sql) {
  PGresult* result = PQexec(conn, sql);
  const ExecStatusType status = PQresultStatus(result);
  PQclear(result);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// One value of a query, or null.
bool QueryValue(PGconn* conn, const char* sql, std::string* value) {
  PGresult* result = PQexec(conn, sql);
  const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1;
  // The value belongs to the result and has to be copied before PQclear.
  if (ok) value->assign(PQgetvalue(result, 0, 0));
  PQclear(result);
  return ok;
}

// -1 when there is no schema yet, else its version; -2 on failure.
int64_t ReadVersion(PGconn* conn) {
  std::string value;
  // to_regclass gives NULL for a table that the search_path does not find, where a plain SELECT
  // from it would raise an error.
  if (!QueryValue(conn, "SELECT to_regclass('roster_clientdb_schema') IS NOT NULL", &value)) {
    return -2;
  }
  if (value != "t") return -1;
  // A version table without rows reads as 0, not -1, so nothing is created over it and
  // EnsurePgSchema ends with kDbErrorSchema.
  if (!QueryValue(conn, "SELECT coalesce(max(version), 0) FROM roster_clientdb_schema", &value)) {
    return -2;
  }
  return std::strtoll(value.c_str(), nullptr, 10);
}

// Clients are inserted only into groups that exist, so a new database needs group 0 from the
// start. The zeroed structure also supplies the terminator of the name.
bool InsertDefaultGroup(PGconn* conn) {
  GROUPDETAILS details;
  std::memset(&details, 0, sizeof(details));
  for (size_t i = 0; kDefaultGroupName[i] != '\0'; ++i) {
    details.wszGroupName[i] = static_cast<WCHAR>(kDefaultGroupName[i]);
  }
  const char* values[] = {reinterpret_cast<const char*>(&details)};
  const int lengths[] = {static_cast<int>(sizeof(details))};
  // Format 1 is binary: the structure goes as raw bytes with an explicit length, zero bytes
  // included.
  const int formats[] = {1};
  PGresult* result =
      PQexecParams(conn, "INSERT INTO groups(group_id, policy_id, details) VALUES(0, 0, $1::bytea)",
                   1, nullptr, values, lengths, formats, 1);
  const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
  PQclear(result);
  return ok;
}

// Every stored name's natural key (computer_key is folded already) and what
// is kept of the protection part, one row at a time; a part of the wrong
// size keeps no time and counts of 0.
bool AddVersion4Values(PGconn* conn) {
  PgResult rows(PQexecParams(conn, "SELECT seq, computer_key, avinfo FROM clients", 0, nullptr,
                             nullptr, nullptr, nullptr, 1));
  bool ok = PQresultStatus(rows.get()) == PGRES_TUPLES_OK;
  for (int i = 0; ok && i < rows.rows(); ++i) {
    const std::string key = NaturalKey(
        {PQgetvalue(rows.get(), i, 1), static_cast<size_t>(PQgetlength(rows.get(), i, 1))});
    PgParams params;
    params.Bytes(1, key);
    params.Null(2);
    params.Int(3, 0);
    params.Int(4, 0);
    if (PQgetlength(rows.get(), i, 2) == static_cast<int>(sizeof(AVINFO))) {
      const AvDerived derived = DeriveAv(PQgetvalue(rows.get(), i, 2));
      if (derived.lastUpdate) params.Int(2, *derived.lastUpdate);
      params.Int(3, derived.newViruses);
      params.Int(4, derived.prevViruses);
    }
    params.Int(5, rows.Int(i, 0));
    const Oid types[] = {17, 20, 20, 20, 20};  // bytea, int8
    PgResult result(PQexecParams(conn,
                                 "UPDATE clients SET name_order = $1, last_update = $2, "
                                 "new_viruses = $3, prev_viruses = $4 WHERE seq = $5",
                                 5, types, params.values(), params.lengths(), params.formats(), 1));
    ok = PQresultStatus(result.get()) == PGRES_COMMAND_OK;
  }
  return ok;
}

DWORD Failure(PGconn* conn) {
  NoteCallDetail(MaskServerMessage(PQerrorMessage(conn), ""));
  PQclear(PQexec(conn, "ROLLBACK"));
  PQclear(PQexec(conn, kCreationUnlock));
  return PQstatus(conn) == CONNECTION_OK ? kDbErrorInternal : kDbErrorNoConsole;
}

}  // namespace

DWORD EnsurePgSchema(PGconn* conn) {
  int64_t version = ReadVersion(conn);
  if (version == kPgSchemaVersion) return 0;
  if (version > kPgSchemaVersion) return kDbErrorSchema;
  if (!Run(conn, kCreationLock)) return Failure(conn);
  version = ReadVersion(conn);
  if (version == -1) {
    if (!Run(conn, "BEGIN") || !Run(conn, kCreateSql) || !InsertDefaultGroup(conn) ||
        !Run(conn, "COMMIT")) {
      return Failure(conn);
    }
    version = kPgSchemaVersion;
  } else if (version >= 1 && version <= 3) {
    if (!Run(conn, "BEGIN") || (version == 1 && !Run(conn, kUpgradeFrom1Sql)) ||
        (version == 2 && !Run(conn, kUpgradeFrom2Sql)) || !Run(conn, kAddVersion4ColumnsSql) ||
        !AddVersion4Values(conn) || !Run(conn, kUpgradeTo4Sql) || !Run(conn, "COMMIT")) {
      return Failure(conn);
    }
    version = kPgSchemaVersion;
  }
  if (!Run(conn, kCreationUnlock) || version < 0) return Failure(conn);
  return version == kPgSchemaVersion ? 0 : kDbErrorSchema;
}

void FoldEndedSessions(PGconn* conn) {
  // A session that cannot write (a read-only server or role) leaves them:
  // the count stays right, only its rows grow.
  Run(conn, kFoldSql);
}

}  // namespace clientdb
