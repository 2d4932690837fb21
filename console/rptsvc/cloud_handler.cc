// The ICloudReportHandler (type 1000): the machines affected in the last 24
// hours, from the clients' virus reports. Positions it does not implement
// hold a function that fails.
#include <new>

#include "console/rptsvc/handler.h"
#include "console/rptsvc/health_counts.h"
#include "console/rptsvc/health_ops.h"
#include "platform/port.h"

namespace rptsvc {
namespace {

BOOLEAN ROSTER_CALL CloudUnsupported(ICloudReportHandler*) {
  port::SetLastError(kResultNotSupported);
  return 0;
}

BOOLEAN ROSTER_CALL GetMachineCntAffectedInLast24Hours(ICloudReportHandler*, DWORD* pdwCount) {
  if (pdwCount == nullptr) {
    port::SetLastError(kResultInvalidParameter);
    return 0;
  }
  try {
    HealthCounts counts;
    if (const DWORD error = CountClients(&counts)) {
      port::SetLastError(error);
      return 0;
    }
    *pdwCount = counts.affectedLast24Hours;
    return 1;
  } catch (const std::bad_alloc&) {
    port::SetLastError(port::kErrorNotEnoughMemory);
    return 0;
  }
}

}  // namespace

const ICloudReportHandlerOps kCloudReportHandlerOps = {
    /* 0 */ .Reserved0 = CloudUnsupported,
    /* 1 */ .Reserved1 = CloudUnsupported,
    /* 2 */ .Reserved2 = CloudUnsupported,
    /* 3 */ .Reserved3 = CloudUnsupported,
    /* 4 */ .Reserved4 = CloudUnsupported,
    /* 5 */ .Reserved5 = CloudUnsupported,
    /* 6 */ .GetMachineCntAffectedInLast24Hours = GetMachineCntAffectedInLast24Hours,
};

}  // namespace rptsvc
