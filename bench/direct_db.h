// The database file opened straight on SQLite as libclientdb opens it (the
// same durability, reads in place and page cache), with the library's own
// statements prepared on first use: what a baseline runs.
#ifndef ROSTER_BENCH_DIRECT_DB_H_
#define ROSTER_BENCH_DIRECT_DB_H_

#include <sqlite3.h>

#include <string>

#include "bench/durability.h"
#include "console/clientdb/connection.h"
#include "console/clientdb/statements.h"

class DirectDb {
 public:
  explicit DirectDb(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, clientdb::kBusyTimeoutMs);
    sqlite3_exec(db_, BaselineConnectionPragmas(), nullptr, nullptr, nullptr);
    TuneAsLibclientdb(db_);
  }
  ~DirectDb() {
    for (sqlite3_stmt* stmt : statements_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }
  DirectDb(const DirectDb&) = delete;
  DirectDb& operator=(const DirectDb&) = delete;

  sqlite3_stmt* Get(clientdb::StmtId id) {
    sqlite3_stmt*& stmt = statements_[id];
    if (stmt == nullptr) {
      sqlite3_prepare_v3(db_, clientdb::kStatementSql[id], -1, SQLITE_PREPARE_PERSISTENT, &stmt,
                         nullptr);
    }
    return stmt;
  }
  sqlite3* handle() const { return db_; }
  bool Exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statements_[clientdb::kStmtCount] = {};
};

#endif  // ROSTER_BENCH_DIRECT_DB_H_
