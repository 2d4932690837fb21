// The columns of a kept snapshot (SUMMARYSNAPSHOT), in the order both
// backends store them: time, then the seven counts.
#ifndef ROSTER_CONSOLE_CLIENTDB_HISTORY_COLUMNS_H_
#define ROSTER_CONSOLE_CLIENTDB_HISTORY_COLUMNS_H_

#include <array>
#include <cstdint>

#include "outside/clientdb.h"

namespace clientdb {

inline constexpr int kHistoryColumns = 8;

inline std::array<int64_t, kHistoryColumns> HistoryColumns(const SUMMARYSNAPSHOT& s) {
  return {s.tTime,
          s.dwHours,
          s.dwTotalClients,
          s.dwConnectedClients,
          s.dwDisconnectedClients,
          s.dwUpToDateClients,
          s.dwOutdatedClients,
          s.dwInactiveClients};
}

inline SUMMARYSNAPSHOT SnapshotOfColumns(const std::array<int64_t, kHistoryColumns>& c) {
  SUMMARYSNAPSHOT s{};
  s.tTime = c[0];
  s.dwHours = static_cast<DWORD>(c[1]);
  s.dwTotalClients = static_cast<DWORD>(c[2]);
  s.dwConnectedClients = static_cast<DWORD>(c[3]);
  s.dwDisconnectedClients = static_cast<DWORD>(c[4]);
  s.dwUpToDateClients = static_cast<DWORD>(c[5]);
  s.dwOutdatedClients = static_cast<DWORD>(c[6]);
  s.dwInactiveClients = static_cast<DWORD>(c[7]);
  return s;
}

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_HISTORY_COLUMNS_H_
