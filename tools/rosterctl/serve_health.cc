// The health panel: GetORVHealthSummary for one threshold.
#include "tools/rosterctl/context.h"
#include "tools/rosterctl/figures.h"
#include "tools/rosterctl/serve_api.h"

namespace rosterctl::serve {

Json Health(const Request& r) {
  const DWORD hours = static_cast<DWORD>(r.query.Number("hours", 0, kMaxHours, kDefaultHours));
  try {
    return HealthJson(ReadHealth(hours), hours);
  } catch (const Failure& e) {
    throw ApiError(kServerError, e.what());
  }
}

}  // namespace rosterctl::serve
