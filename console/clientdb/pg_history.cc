// The PostgreSQL backend: the dashboard's history of counts, in a table
// that the first snapshot makes.
#include <cstring>

#include "console/clientdb/history_columns.h"
#include "console/clientdb/pg_backend.h"

namespace clientdb {

DWORD PgBackend::AddSnapshot(const SUMMARYSNAPSHOT& s, int64_t dropBefore) {
  PgTransaction transaction(*connection_);
  if (DWORD error = transaction.error()) return error;
  PgResult result;
  // Made only when missing: CREATE ... IF NOT EXISTS still takes a lock
  // that two snapshots at once would deadlock on, and asks for ownership.
  if (DWORD error = connection_->Exec(kPgHistoryExists, &result)) return error;
  if (result.rows() == 0 || result.Int(0, 0) == 0) {
    if (DWORD error = connection_->Exec(kPgHistoryTable, &result)) return error;
    if (DWORD error = connection_->Exec(kPgHistoryIndex, &result)) return error;
  }
  PgParams params;
  const auto values = HistoryColumns(s);
  for (int i = 0; i < kHistoryColumns; ++i) params.Int(i + 1, values[static_cast<size_t>(i)]);
  if (DWORD error = connection_->Exec(kPgHistoryInsert, params, &result)) return error;
  PgParams drop;
  drop.Int(1, dropBefore);
  if (DWORD error = connection_->Exec(kPgHistoryDrop, drop, &result)) return error;
  return transaction.Commit();
}

DWORD PgBackend::GetSnapshots(int64_t since, ListBuffer* entries) {
  PgResult exists;
  if (DWORD error = connection_->Exec(kPgHistoryExists, &exists)) return error;
  if (exists.rows() == 0 || exists.Int(0, 0) == 0) return 0;
  PgParams params;
  params.Int(1, since);
  PgResult result;
  if (DWORD error = connection_->Exec(kPgHistorySince, params, &result)) return error;
  for (int row = 0; row < result.rows(); ++row) {
    auto* e = static_cast<SUMMARYSNAPSHOT*>(entries->Append());
    if (e == nullptr) return kDbErrorNoMemory;
    std::array<int64_t, kHistoryColumns> columns{};
    for (int i = 0; i < kHistoryColumns; ++i) columns[static_cast<size_t>(i)] = result.Int(row, i);
    const SUMMARYSNAPSHOT s = SnapshotOfColumns(columns);
    std::memcpy(e, &s, sizeof(s));
  }
  return 0;
}

}  // namespace clientdb
