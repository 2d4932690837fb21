// The SQLite backend: DBQueryClientRecords. The count and the page's
// positions come from the derived columns (the local part of each row, never
// its sub-record pages); only the page's records are then read, by rowid,
// so that the sorter holds a key and a rowid per client, never a record.
// Every value is bound; the ORDER BY text is taken from a fixed list by the
// checked sort number, never from the caller.
#include <sqlite3.h>

#include "console/clientdb/sqlite_backend.h"
#include "console/clientdb/sqlite_bind.h"
#include "console/clientdb/sqlite_error.h"

namespace clientdb {
namespace {

// ?5: the 1-based position of the IP address in cainfo. Its four bytes
// (low byte first) as hex, and each as its decimal value ('0' is not in the
// digit list, so instr gives each digit's value).
#define IP_HEX "hex(substr(cainfo, ?5, 4))"
#define IP_DIGIT(i) "instr('123456789ABCDEF', substr(" IP_HEX ", " #i ", 1))"
#define IP_BYTE(hi, lo) "(" IP_DIGIT(hi) " * 16 + " IP_DIGIT(lo) ")"
#define IP_DOTTED \
  IP_BYTE(7, 8) " || '.' || " IP_BYTE(5, 6) " || '.' || " IP_BYTE(3, 4) " || '.' || " IP_BYTE(1, 2)
// Byte by byte from the high one: one-byte blobs compare as their values.
#define IP_ORDER(dir)                                               \
  "substr(cainfo, ?5 + 3, 1)" dir ", substr(cainfo, ?5 + 2, 1)" dir \
  ", substr(cainfo, ?5 + 1, 1)" dir ", substr(cainfo, ?5, 1)" dir

// The last update's age at ?10 (standard time now): 0 for none or one not
// in the past.
#define UPDATE_AGE \
  "(CASE WHEN last_update IS NULL OR last_update >= ?10 THEN 0 ELSE ?10 - last_update END)"

// ?1 group or NULL, ?2 any of these status bits (0: no test), ?3 none of
// these, ?4 the folded search text or NULL. lower() folds A to Z only.
// ?8 the OS text or NULL; ?9 the update age test (?11 from, ?12 below or
// 0); ?13 new detections; ?14 any detection; ?15 affected within a day of
// ?16 (local time now); ?17 security protection: each 0 for no test.
#define QUERY_FILTER                                                                          \
  " FROM clients WHERE (?1 IS NULL OR group_id = ?1) AND (?2 = 0 OR (status & ?2) != 0)"      \
  " AND (status & ?3) = 0 AND (?4 IS NULL OR instr(lower(computer_name), ?4) > 0"             \
  " OR instr(lower(guid), ?4) > 0 OR instr(" IP_DOTTED                                        \
  ", ?4) > 0)"                                                                                \
  " AND (?8 IS NULL OR os_version = ?8)"                                                      \
  " AND (?9 = 0 OR ((client_type & 1) != 0 AND (av_flags & 1) != 0"                           \
  " AND " UPDATE_AGE " >= ?11 AND (?12 = 0 OR " UPDATE_AGE                                    \
  " < ?12)))"                                                                                 \
  " AND (?13 = 0 OR new_viruses != 0) AND (?14 = 0 OR new_viruses != 0 OR prev_viruses != 0)" \
  " AND (?15 = 0 OR (new_viruses != 0 AND last_connection <= ?16"                             \
  " AND ?16 - last_connection <= 86400)) AND (?17 = 0 OR (av_flags_a & 1089) = 1089)"

constexpr const char kCountSql[] = "SELECT count(*)" QUERY_FILTER;
constexpr const char kPageHead[] = "SELECT rowid" QUERY_FILTER " ORDER BY ";
constexpr const char kPageTail[] = " LIMIT ?6 OFFSET ?7";
constexpr const char kRecordSql[] = "SELECT cainfo, osinfo, avinfo FROM clients WHERE rowid = ?1";

// By CLIENTQUERY_SORT_*: ascending, descending. The name's order is its
// index's (clients_name_order), the group's too (clients_group, then rowid).
constexpr const char* kOrders[CLIENTQUERY_SORT_COUNT][2] = {
    {"rowid", "rowid DESC"},
    {"name_order, domain_name, rowid", "name_order DESC, domain_name DESC, rowid DESC"},
    {"guid", "guid DESC"},
    {IP_ORDER("") ", rowid", IP_ORDER(" DESC") ", rowid DESC"},
    {"group_id, rowid", "group_id DESC, rowid DESC"},
    {"status, rowid", "status DESC, rowid DESC"},
    {"os_version COLLATE BINARY, rowid", "os_version COLLATE BINARY DESC, rowid DESC"},
    {"last_connection NULLS FIRST, rowid", "last_connection DESC NULLS LAST, rowid DESC"},
};

#undef IP_HEX
#undef IP_DIGIT
#undef IP_BYTE
#undef IP_DOTTED
#undef IP_ORDER
#undef QUERY_FILTER
#undef UPDATE_AGE

// A statement of this call, prepared for it and finalized after.
class Prepared {
 public:
  Prepared(sqlite3* db, const std::string& sql) {
    rc_ = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), 0, &stmt_, nullptr);
  }
  ~Prepared() { sqlite3_finalize(stmt_); }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;

  sqlite3_stmt* get() const { return stmt_; }
  DWORD error() const { return rc_ == SQLITE_OK ? 0 : MapSqliteError(rc_); }
  // True for a row; false at the end or on failure (*error tells).
  bool Step(DWORD* error) {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) *error = MapSqliteError(rc);
    return false;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

DWORD BindFilter(sqlite3_stmt* stmt, const ClientQuery& q) {
  DWORD error = q.group ? BindInt(stmt, 1, *q.group) : 0;
  if (error == 0) error = BindInt(stmt, 2, q.statusAny);
  if (error == 0) error = BindInt(stmt, 3, q.statusNone);
  if (error == 0 && !q.search.empty()) error = BindText(stmt, 4, q.search);
  if (error == 0) error = BindInt(stmt, 5, static_cast<int64_t>(kIpOffset) + 1);
  if (error == 0 && q.os) error = BindText(stmt, 8, *q.os);
  if (error == 0) error = BindInt(stmt, 9, q.byUpdateAge ? 1 : 0);
  if (error == 0) error = BindInt(stmt, 10, q.standardNow);
  if (error == 0) error = BindInt(stmt, 11, q.ageFrom);
  if (error == 0) error = BindInt(stmt, 12, q.ageTo);
  if (error == 0) error = BindInt(stmt, 13, q.newDetections ? 1 : 0);
  if (error == 0) error = BindInt(stmt, 14, q.anyDetection ? 1 : 0);
  if (error == 0) error = BindInt(stmt, 15, q.affectedLastDay ? 1 : 0);
  if (error == 0) error = BindInt(stmt, 16, q.localNow);
  if (error == 0) error = BindInt(stmt, 17, q.securityProtection ? 1 : 0);
  return error;
}

// The level of this call's snapshot, ended on every path.
class ReadLevel {
 public:
  explicit ReadLevel(Connection& connection)
      : connection_(connection), nested_(connection.InTransaction()) {
    error_ = BeginLevel(connection_, nested_, true);
  }
  ~ReadLevel() {
    if (error_ == 0) CommitLevel(connection_, nested_);
  }
  ReadLevel(const ReadLevel&) = delete;
  ReadLevel& operator=(const ReadLevel&) = delete;
  DWORD error() const { return error_; }

 private:
  Connection& connection_;
  bool nested_;
  DWORD error_ = 0;
};

}  // namespace

DWORD SqliteBackend::QueryClients(const ClientQuery& query, ListBuffer* records, DWORD* total) {
  sqlite3* db = connection_->handle();
  const ReadLevel level(*connection_);
  if (level.error() != 0) return level.error();
  {
    Prepared count(db, kCountSql);
    DWORD error = count.error();
    if (error == 0) error = BindFilter(count.get(), query);
    if (error != 0) return error;
    if (!count.Step(&error)) return error != 0 ? error : kDbErrorInternal;
    *total = static_cast<DWORD>(sqlite3_column_int64(count.get(), 0));
  }
  if (query.offset >= *total) return 0;
  std::vector<int64_t> rowids;
  {
    Prepared page(db, std::string(kPageHead) + kOrders[query.sort][query.descending] + kPageTail);
    DWORD error = page.error();
    if (error == 0) error = BindFilter(page.get(), query);
    if (error == 0) error = BindInt(page.get(), 6, query.limit);
    if (error == 0) error = BindInt(page.get(), 7, query.offset);
    if (error != 0) return error;
    while (page.Step(&error)) rowids.push_back(sqlite3_column_int64(page.get(), 0));
    if (error != 0) return error;
  }
  Prepared record(db, kRecordSql);
  DWORD error = record.error();
  for (const int64_t rowid : rowids) {
    if (error == 0) error = BindInt(record.get(), 1, rowid);
    if (error != 0) return error;
    if (!record.Step(&error)) return error != 0 ? error : kDbErrorCorrupt;
    void* element = records->AppendToOverwrite();
    if (element == nullptr) return kDbErrorNoMemory;
    if ((error = ReadRecord(record.get(), 0, static_cast<CLIENTTABLEREC*>(element)))) return error;
    sqlite3_reset(record.get());
  }
  return 0;
}

}  // namespace clientdb
