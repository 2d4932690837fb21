#include "tools/rosterctl/bar_filters.h"

#include <algorithm>
#include <cstdint>

namespace rosterctl {

// Up to date is an age under hours + 1 whole hours (at 0 hours only an age
// of 0: a stamp not in the past), as IsClientUpToDate decides; each later
// bar starts where up to date ends if that is later than its own start, as
// the summary counts a client in the first range it meets.
bool AddUpdateAge(const std::string& bar, DWORD hours, BarFilter* f) {
  constexpr uint64_t kHour = 3600;
  constexpr uint64_t kMost = 0xFFFFFFFFu;
  const uint64_t upToDate = hours == 0 ? 1 : (uint64_t{hours} + 1) * kHour;
  const auto after = [&](uint64_t start) {
    return static_cast<DWORD>(std::min(std::max(start, upToDate), kMost));
  };
  if (bar == "upToDate") {
    f->ageFrom = 0;
    f->ageTo = upToDate > kMost ? 0 : static_cast<DWORD>(upToDate);  // 0: no bound
  } else if (bar == "72to186") {
    f->ageFrom = after(72 * kHour);
    f->ageTo = 186 * kHour;
  } else if (bar == "186to360") {
    f->ageFrom = after(186 * kHour);
    f->ageTo = 360 * kHour;
  } else if (bar == "360plus") {
    f->ageFrom = after(360 * kHour);
    f->ageTo = 0;
  } else if (bar == "outdated") {
    f->ageFrom = after(0);
    f->ageTo = 0;
  } else if (bar == "protected") {
    f->ageFrom = 0;
    f->ageTo = 0;
  } else {
    return false;
  }
  f->bits |= CLIENTQUERY_BY_UPDATE_AGE;
  return true;
}

bool AddDetections(const std::string& kind, BarFilter* f) {
  if (kind == "new") {
    f->bits |= CLIENTQUERY_NEW_DETECTIONS;
  } else if (kind == "any") {
    f->bits |= CLIENTQUERY_ANY_DETECTION;
  } else if (kind == "affected") {
    f->bits |= CLIENTQUERY_AFFECTED_LAST_DAY;
  } else {
    return false;
  }
  return true;
}

}  // namespace rosterctl
