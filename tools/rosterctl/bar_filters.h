// The client list's filters that the dashboard's bars stand for, by the
// words that `serve`'s /api/clients and `client list` take, as the
// database's query filters (DBQueryClientRecords).
#ifndef ROSTER_TOOLS_ROSTERCTL_BAR_FILTERS_H_
#define ROSTER_TOOLS_ROSTERCTL_BAR_FILTERS_H_

#include <initializer_list>
#include <optional>
#include <string>

#include "outside/clientdb.h"

namespace rosterctl {

// The signature-age bars, the out-of-date count and every protected client.
inline constexpr std::initializer_list<const char*> kUpdateAgeBars = {
    "upToDate", "72to186", "186to360", "360plus", "outdated", "protected"};
inline constexpr std::initializer_list<const char*> kDetectionKinds = {"new", "any", "affected"};

struct BarFilter {
  DWORD bits = 0;  // CLIENTQUERY_* filter bits
  DWORD ageFrom = 0;
  DWORD ageTo = 0;

  void ApplyTo(CLIENTQUERY* q) const {
    q->dwFilters |= bits;
    q->dwUpdateAgeFrom = ageFrom;
    q->dwUpdateAgeTo = ageTo;
  }
};

// Adds the update age test of a bar of kUpdateAgeBars at the up-to-date
// threshold `hours`, as the summary counts: false for another word.
bool AddUpdateAge(const std::string& bar, DWORD hours, BarFilter* f);
// Adds the test of a word of kDetectionKinds: false for another word.
bool AddDetections(const std::string& kind, BarFilter* f);

}  // namespace rosterctl

#endif  // ROSTER_TOOLS_ROSTERCTL_BAR_FILTERS_H_
