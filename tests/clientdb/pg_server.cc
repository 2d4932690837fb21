#include "tests/clientdb/pg_server.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#ifdef ROSTER_HAVE_POSTGRES
#include <libpq-fe.h>

#include "console/clientdb/pg_config.h"
#endif

namespace clientdb_test {

bool OnPostgres() {
  const char* backend = std::getenv("ROSTER_TEST_DB_BACKEND");
  return backend != nullptr && std::strcmp(backend, "postgres") == 0;
}

#ifdef ROSTER_HAVE_POSTGRES

namespace {

std::string ServerSetting() {
  const char* server = std::getenv("ROSTER_TEST_POSTGRES");
  return server != nullptr ? server : "";
}

// Returns the connection even when it failed, so that the caller can read PQerrorMessage; the
// caller must check PQstatus and call PQfinish either way.
PGconn* Connect(const std::string& conninfo) {
  PGconn* conn = PQconnectdb((conninfo + " connect_timeout=5").c_str());
  if (PQstatus(conn) == CONNECTION_OK) {
    PQclear(PQexec(conn, "SET client_min_messages = warning; SET lock_timeout = 20000"));
  }
  return conn;
}

}  // namespace

std::string PostgresServer(std::string* why) {
  static const std::string server = ServerSetting();
  static std::string failure;
  // The lambda runs once and uses both statics above, so they must be initialized before it; later
  // calls reuse the outcome and the stored message.
  static const bool reachable = [] {
    PGconn* conn = Connect(server);
    const bool ok = PQstatus(conn) == CONNECTION_OK;
    if (!ok) {
      failure = "no PostgreSQL server reachable at \"" + clientdb::MaskConnInfo(server) +
                "\" (set ROSTER_TEST_POSTGRES, or run scripts/test.sh, which starts one): " +
                PQerrorMessage(conn);
    }
    PQfinish(conn);
    return ok;
  }();
  if (!reachable && why != nullptr) *why = failure;
  // An empty result means unreachable, so a reachable server with no setting is returned as one
  // blank, which libpq reads as all defaults.
  return reachable ? (server.empty() ? " " : server) : "";
}

ScratchSchema::ScratchSchema(const std::string& server)
    : server_(server), name_("roster_test_" + std::to_string(getpid())) {
  // The additions are keyword=value pairs, so the server string must have that form too.
  conninfo_ = server_ + " application_name=" + name_ + " options='-csearch_path=" + name_ + "'";
  admin_ = Connect(server_);
  Exec("DROP SCHEMA IF EXISTS " + name_ + " CASCADE; CREATE SCHEMA " + name_);
}

ScratchSchema::~ScratchSchema() {
  PGconn* conn = static_cast<PGconn*>(admin_);
  if (conn == nullptr) return;
  // Forked children that exit normally leave the schema to their parent.
  if (PQstatus(conn) == CONNECTION_OK) {
    PQclear(PQexec(conn, ("DROP SCHEMA IF EXISTS " + name_ + " CASCADE").c_str()));
  }
  PQfinish(conn);
}

bool ScratchSchema::Exec(const std::string& sql, std::string* error) {
  PGconn* conn = static_cast<PGconn*>(admin_);
  // The search_path is set again before each text, and PQexec returns the result of the last
  // statement or of the one that failed.
  PGresult* result = PQexec(conn, ("SET search_path = " + name_ + "; " + sql).c_str());
  const ExecStatusType status = PQresultStatus(result);
  const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  if (!ok && error != nullptr) *error = PQresultErrorMessage(result);
  PQclear(result);
  return ok;
}

bool ScratchSchema::DropLibrarySessions() {
  return Exec(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid <> pg_backend_pid() "
      "AND application_name = '" +
      name_ + "'");
}

#else

std::string PostgresServer(std::string* why) {
  if (why != nullptr) *why = "this build has no PostgreSQL backend (libpq not found)";
  return "";
}

ScratchSchema::ScratchSchema(const std::string& server) : server_(server) {}
ScratchSchema::~ScratchSchema() = default;
bool ScratchSchema::Exec(const std::string&, std::string*) { return false; }
bool ScratchSchema::DropLibrarySessions() { return false; }

#endif

}  // namespace clientdb_test
