// The values of the PostgreSQL client writes: the sub-record bytes and the
// columns derived from them, at the PgClientParam numbers.
#ifndef ROSTER_CONSOLE_CLIENTDB_PG_BIND_H_
#define ROSTER_CONSOLE_CLIENTDB_PG_BIND_H_

#include <string>

#include "console/clientdb/pg_connection.h"
#include "roster/record.h"

namespace clientdb {

// Owns the derived keys for as long as the statement runs; the sub-record
// bytes are the caller's and must outlive it too.
class PgClientValues {
 public:
  explicit PgClientValues(const std::string& key) : key_(key) { params_.Bytes(kPgGuid, key_); }
  void Agent(const CAINFO& info);
  void OS(const OSINFO& info);
  void AV(const AVINFO& info);
  void Record(const CLIENTTABLEREC& rec) {
    Agent(rec.caInfo);
    OS(rec.osInfo);
    AV(rec.avInfo);
  }
  PgParams& params() { return params_; }

 private:
  const std::string& key_;
  std::string computer_;
  std::string domain_;
  std::string nameOrder_;
  std::string os_;
  PgParams params_;
};

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_PG_BIND_H_
