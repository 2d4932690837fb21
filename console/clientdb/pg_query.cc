// The PostgreSQL backend: DBQueryClientRecords, one snapshot for the count
// and the page. Every value is bound; the statement of each order is one
// row of a fixed list, chosen by the checked sort number.
#include "console/clientdb/pg_backend.h"

namespace clientdb {
namespace {

// $5: where the IP address lies in cainfo (get_byte counts from 0); its
// bytes lie low byte first.
#define IP_BYTE(i) "get_byte(cainfo, $5::int4 + " #i ")"
#define IP_DOTTED                                                                      \
  "convert_to(" IP_BYTE(3) "::text || '.' || " IP_BYTE(2) "::text || '.' || " IP_BYTE( \
      1) "::text || '.' || " IP_BYTE(0) "::text, 'UTF8')"

// The last update's age at $10 (standard time now): 0 for none or one not
// in the past.
#define UPDATE_AGE \
  "(CASE WHEN last_update IS NULL OR last_update >= $10 THEN 0 ELSE $10 - last_update END)"

// $1 group or NULL, $2 any of these status bits (0: no test), $3 none of
// these, $4 the folded search bytes or NULL; the keys have A to Z folded.
// $8 the OS text or NULL; $9 the update age test ($11 from, $12 below or
// 0); $13 new detections; $14 any detection; $15 affected within a day of
// $16 (local time now); $17 security protection: each 0 for no test.
#define QUERY_FILTER                                                                          \
  " FROM clients WHERE ($1 IS NULL OR group_id = $1) AND ($2 = 0 OR (status & $2) <> 0)"      \
  " AND (status & $3) = 0 AND ($4 IS NULL OR position($4 IN computer_key) > 0"                \
  " OR position($4 IN guid_key) > 0 OR position($4 IN " IP_DOTTED                             \
  ") > 0)"                                                                                    \
  " AND ($8 IS NULL OR os_version = $8)"                                                      \
  " AND ($9 = 0 OR ((client_type & 1) <> 0 AND (av_flags & 1) <> 0"                           \
  " AND " UPDATE_AGE " >= $11 AND ($12 = 0 OR " UPDATE_AGE                                    \
  " < $12)))"                                                                                 \
  " AND ($13 = 0 OR new_viruses <> 0) AND ($14 = 0 OR new_viruses <> 0 OR prev_viruses <> 0)" \
  " AND ($15 = 0 OR (new_viruses <> 0 AND last_connection <= $16"                             \
  " AND $16 - last_connection <= 86400)) AND ($17 = 0 OR (av_flags_a & 1089) = 1089)"
// The types of $1..$17.
#define QUERY_PARAMS "iiibiiibiiiiiiiii"
#define PAGE(order)                                                                        \
  {                                                                                        \
    "SELECT cainfo, osinfo, avinfo" QUERY_FILTER " ORDER BY " order " LIMIT $6 OFFSET $7", \
        QUERY_PARAMS                                                                       \
  }
#define IP_ORDER(dir) \
  IP_BYTE(3) dir ", " IP_BYTE(2) dir ", " IP_BYTE(1) dir ", " IP_BYTE(0) dir ", seq" dir

const PgStatement kCount = {"SELECT count(*)" QUERY_FILTER, QUERY_PARAMS};

// By CLIENTQUERY_SORT_*: ascending, descending.
const PgStatement kPages[CLIENTQUERY_SORT_COUNT][2] = {
    {PAGE("seq"), PAGE("seq DESC")},
    {PAGE("name_order, domain_key, seq"), PAGE("name_order DESC, domain_key DESC, seq DESC")},
    {PAGE("guid_key"), PAGE("guid_key DESC")},
    {PAGE(IP_ORDER("")), PAGE(IP_ORDER(" DESC"))},
    {PAGE("group_id, seq"), PAGE("group_id DESC, seq DESC")},
    {PAGE("status, seq"), PAGE("status DESC, seq DESC")},
    {PAGE("os_version, seq"), PAGE("os_version DESC, seq DESC")},
    {PAGE("last_connection NULLS FIRST, seq"), PAGE("last_connection DESC NULLS LAST, seq DESC")},
};

#undef IP_BYTE
#undef IP_DOTTED
#undef QUERY_FILTER
#undef QUERY_PARAMS
#undef UPDATE_AGE
#undef PAGE
#undef IP_ORDER

// What the statement's snapshot sees (DataVersion below says why): its xmax, the
// number of transactions it sees as in progress, and whether this session's
// own transaction (which a snapshot never lists) lies below xmax.
const PgStatement kSnapshotState = {
    "SELECT pg_snapshot_xmax(s)::text::int8, (SELECT count(*) FROM pg_snapshot_xip(s)), "
    "(CASE WHEN x < pg_snapshot_xmax(s) THEN 1 ELSE 0 END)::int8 "
    "FROM pg_current_snapshot() s, pg_current_xact_id_if_assigned() x",
    ""};

constexpr int kSnapshotStateNumber = kPgStmtCount + 1 + 2 * CLIENTQUERY_SORT_COUNT;
constexpr int kCountNumber = kPgStmtCount;
constexpr int kFirstPageNumber = kPgStmtCount + 1;
static_assert(kSnapshotStateNumber < kPgMaxStatements);

void BindFilter(const ClientQuery& q, const std::string& search, PgParams* params) {
  if (q.group) params->Int(1, *q.group);
  params->Int(2, q.statusAny);
  params->Int(3, q.statusNone);
  if (!q.search.empty()) params->Bytes(4, search);
  params->Int(5, static_cast<int64_t>(kIpOffset));
  if (q.os) params->Bytes(8, *q.os);
  params->Int(9, q.byUpdateAge ? 1 : 0);
  params->Int(10, q.standardNow);
  params->Int(11, q.ageFrom);
  params->Int(12, q.ageTo);
  params->Int(13, q.newDetections ? 1 : 0);
  params->Int(14, q.anyDetection ? 1 : 0);
  params->Int(15, q.affectedLastDay ? 1 : 0);
  params->Int(16, q.localNow);
  params->Int(17, q.securityProtection ? 1 : 0);
}

// The snapshot of this call when no transaction is open (inside one, its
// statements are the caller's).
class Snapshot {
 public:
  explicit Snapshot(PgConnection& c) : c_(c), own_(!c.InTransaction()) {
    if (!own_) return;
    PgResult result;
    error_ = c_.Exec(kPgBeginSnapshot, &result);
    if (error_ == 0) ++c_.callDepth();
  }
  ~Snapshot() {
    if (!own_ || error_ != 0) return;
    PgResult result;
    if (c_.InTransaction()) c_.Exec(kPgCommit, &result);
    --c_.callDepth();
  }
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  DWORD error() const { return error_; }

 private:
  PgConnection& c_;
  bool own_;
  DWORD error_ = 0;
};

}  // namespace

DWORD PgBackend::QueryClients(const ClientQuery& query, ListBuffer* records, DWORD* total) {
  const Snapshot snapshot(*connection_);
  if (snapshot.error() != 0) return snapshot.error();
  PgParams params;
  BindFilter(query, query.search, &params);
  {
    PgResult result;
    if (DWORD error = connection_->Exec(kCountNumber, kCount, params, &result)) return error;
    if (result.rows() != 1) return kDbErrorInternal;
    *total = static_cast<DWORD>(result.Int(0, 0));
  }
  if (query.offset >= *total) return 0;
  params.Int(6, query.limit);
  params.Int(7, query.offset);
  const int number = kFirstPageNumber + static_cast<int>(query.sort * 2 + query.descending);
  PgResult result;
  if (DWORD error =
          connection_->Exec(number, kPages[query.sort][query.descending], params, &result)) {
    return error;
  }
  return AppendRecords(result, records);
}

// The version follows what becomes visible, not what is written: the
// write-ahead log moves at a commit's record, before the transaction is
// visible to others (and, for an asynchronous commit, only after), so that
// figures computed meanwhile could be kept under the new version. A
// snapshot's visible transactions are those below its xmax that it does not
// list as in progress; xmax only grows, and at one xmax the list only
// shrinks (every transaction below xmax had begun when the first snapshot
// was taken). So (xmax, the list's length) differ between two snapshots
// whenever a transaction became visible in between. They are packed as
// xmax's low 44 bits over the length's low 20: the length stays below 2^20
// (at most one per server process), and two reads 2^44 transactions apart
// are no concern. Other databases' transactions move them too, and so does
// a rollback: a change without a change of the clients, never the other way
// round. This session's own open transaction counts as in progress, so that
// its commit moves the version read inside it.
DWORD PgBackend::DataVersion(QWORD* version) {
  PgResult result;
  if (DWORD error = connection_->Exec(kSnapshotStateNumber, kSnapshotState, PgParams(), &result)) {
    return error;
  }
  if (result.rows() != 1 || result.IsNull(0, 0) || result.IsNull(0, 1)) return kDbErrorInternal;
  constexpr int kLengthBits = 20;
  constexpr uint64_t kLengthMask = (uint64_t{1} << kLengthBits) - 1;
  const uint64_t xmax = static_cast<uint64_t>(result.Int(0, 0));
  const uint64_t inProgress = static_cast<uint64_t>(result.Int(0, 1) + result.Int(0, 2));
  *version = (xmax << kLengthBits) | (inProgress & kLengthMask);
  return 0;
}

}  // namespace clientdb
