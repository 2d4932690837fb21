// The PostgreSQL backend: the dashboard's history of counts, in a table
// that the first snapshot makes.
#include <cstring>

#include "console/clientdb/pg_backend.h"

namespace clientdb {

DWORD PgBackend::AddSnapshot(const SUMMARYSNAPSHOT& s, int64_t dropBefore) {
  PgTransaction transaction(*connection_);
  if (DWORD error = transaction.error()) return error;
  PgResult result;
  if (DWORD error = connection_->Exec(kPgHistoryTable, &result)) return error;
  if (DWORD error = connection_->Exec(kPgHistoryIndex, &result)) return error;
  PgParams params;
  const int64_t values[] = {s.tTime,
                            s.dwHours,
                            s.dwTotalClients,
                            s.dwConnectedClients,
                            s.dwDisconnectedClients,
                            s.dwUpToDateClients,
                            s.dwOutdatedClients,
                            s.dwInactiveClients};
  for (int i = 0; i < 8; ++i) params.Int(i + 1, values[i]);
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
    SUMMARYSNAPSHOT s{};
    s.tTime = result.Int(row, 0);
    DWORD* counts[] = {
        &s.dwHours,           &s.dwTotalClients,    &s.dwConnectedClients, &s.dwDisconnectedClients,
        &s.dwUpToDateClients, &s.dwOutdatedClients, &s.dwInactiveClients};
    for (int i = 0; i < 7; ++i) *counts[i] = static_cast<DWORD>(result.Int(row, i + 1));
    std::memcpy(e, &s, sizeof(s));
  }
  return 0;
}

}  // namespace clientdb
