// The PostgreSQL server of the test run (console/clientdb/README.md): the
// suite runs once on SQLite and once, with ROSTER_TEST_DB_BACKEND=postgres,
// on the server that ROSTER_TEST_POSTGRES names, each test process in a
// schema of its own.
#ifndef ROSTER_TESTS_CLIENTDB_PG_SERVER_H_
#define ROSTER_TESTS_CLIENTDB_PG_SERVER_H_

#include <string>

namespace clientdb_test {

// Whether this run is the PostgreSQL one.
bool OnPostgres();

// The server's connection string (ROSTER_TEST_POSTGRES, else libpq's
// defaults), empty when it cannot be reached; `why` then says so, the
// password masked.
std::string PostgresServer(std::string* why);

// A fresh schema of this process on the server, dropped with the object.
// conninfo() names it as the session's search_path, and the sessions
// with it by their application_name.
class ScratchSchema {
 public:
  explicit ScratchSchema(const std::string& server);
  ~ScratchSchema();
  ScratchSchema(const ScratchSchema&) = delete;
  ScratchSchema& operator=(const ScratchSchema&) = delete;

  const std::string& conninfo() const { return conninfo_; }
  // Runs SQL text in the schema; false with the server's message in `error`.
  bool Exec(const std::string& sql, std::string* error = nullptr);
  // Ends the library's sessions that use conninfo().
  bool DropLibrarySessions();

 private:
  std::string server_;
  std::string name_;
  std::string conninfo_;
  void* admin_ = nullptr;
};

}  // namespace clientdb_test

#endif  // ROSTER_TESTS_CLIENTDB_PG_SERVER_H_
