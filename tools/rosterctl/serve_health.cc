// The health panel: GetORVHealthSummary for one threshold.
#include "roster/health.h"
#include "roster/roster.h"
#include "tools/rosterctl/health_text.h"
#include "tools/rosterctl/serve_api.h"
#include "tools/rosterctl/text.h"

namespace rosterctl::serve {

Json Health(const Request& r) {
  const DWORD hours = static_cast<DWORD>(r.query.Number("hours", 0, kMaxHours, kDefaultHours));
  HEALTHSUMMARY h{};
  if (!GetORVHealthSummary(&h, hours)) {
    throw ApiError(kServerError, "GetORVHealthSummary failed (see the trace log)");
  }
  return {{"hours", hours},
          {"health",
           {{"dwTotalMachines", Val(h.dwTotalMachines)},
            {"bManagedPercent", Val(h.bManagedPercent)},
            {"dwManagedClients", Val(h.dwManagedClients)},
            {"wOutdatedClients", Val(h.wOutdatedClients)},
            {"bReportPercent", Val(h.bReportPercent)},
            {"dwReportCount", Val(h.dwReportCount)},
            {"bAffectedPercent", Val(h.bAffectedPercent)},
            {"dwAffectedLast24Hours", Val(h.dwAffectedLast24Hours)},
            {"wVirusDbAgeDays", Val(h.wVirusDbAgeDays)},
            {"bReportExPercent", Val(h.bReportExPercent)},
            {"dwReportExCount", Val(h.dwReportExCount)},
            {"bProtectionPercent", Val(h.bProtectionPercent)},
            {"dwProtectionCount", Val(h.dwProtectionCount)},
            {"saturated", SaturatedHealthFields(h)}}}};
}

}  // namespace rosterctl::serve
