// The health counts of the report service, worked out from the client
// database's records (README.md).
#ifndef ROSTER_CONSOLE_RPTSVC_HEALTH_COUNTS_H_
#define ROSTER_CONSOLE_RPTSVC_HEALTH_COUNTS_H_

#include <cstdint>

#include "roster/record.h"

namespace rptsvc {

inline constexpr DWORD kReportDataKindVirusSummary = 5;
inline constexpr int64_t kAffectedWindowSeconds = 24 * 3600;

// What GetReportDataEx hands out for data kind 5. The first value is the
// count the health summary reads.
struct VIRUSSUMMARYDATA {
  DWORD dwClientsWithDetections;  // clients with any virus counted, old or new
  DWORD dwNewDetections;          // all clients' new virus counts, at most 0xFFFFFFFF
  DWORD dwPrevDetections;         // all clients' earlier virus counts, at most 0xFFFFFFFF
};

struct HealthCounts {
  DWORD clientsWithNewViruses = 0;  // GetReportData
  VIRUSSUMMARYDATA summary{};       // GetReportDataEx, data kind 5
  DWORD affectedLast24Hours = 0;    // GetMachineCntAffectedInLast24Hours
};

// Adds one record to the counts; `now` is the local time as the seconds
// that LocalTimeToSeconds gives for it with daylight saving time not in effect.
void CountRecord(const CLIENTTABLEREC& rec, int64_t now, HealthCounts* counts);

// The counts over every client of the database: 0, or the database's
// error value.
DWORD CountClients(HealthCounts* counts);

}  // namespace rptsvc

#endif  // ROSTER_CONSOLE_RPTSVC_HEALTH_COUNTS_H_
