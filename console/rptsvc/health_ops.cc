// The report handler's health counts: the number of clients with new virus
// detections, and the kind 5 block of the virus summary, which this module
// allocates and only this module frees.
#include "console/rptsvc/health_ops.h"

#include <mutex>
#include <new>
#include <unordered_set>

#include "console/rptsvc/handler.h"
#include "console/rptsvc/health_counts.h"
#include "platform/port.h"

namespace rptsvc {
namespace {

struct LiveBlocks {
  std::mutex mutex;
  std::unordered_set<const VIRUSSUMMARYDATA*> blocks;
};

// Goes with the module: nothing can give a block back after the unload.
LiveBlocks& Blocks() {
  static LiveBlocks live;
  return live;
}

BOOLEAN Refuse(DWORD* pdwError, DWORD error) {
  if (pdwError != nullptr) *pdwError = error;
  port::SetLastError(error);
  return 0;
}

}  // namespace

BOOLEAN ROSTER_CALL GetReportData(IReportHandler*, DWORD* pdwCount, DWORD* pdwError) {
  if (pdwCount == nullptr) return Refuse(pdwError, kResultInvalidParameter);
  try {
    HealthCounts counts;
    if (const DWORD error = CountClients(&counts)) return Refuse(pdwError, error);
    *pdwCount = counts.clientsWithNewViruses;
    return 1;
  } catch (const std::bad_alloc&) {
    return Refuse(pdwError, port::kErrorNotEnoughMemory);
  }
}

BOOLEAN ROSTER_CALL GetReportDataEx(IReportHandler*, DWORD dwDataKind, DWORD dwReserved,
                                    void** ppData, DWORD* pdwError) {
  if (ppData == nullptr) return Refuse(pdwError, kResultInvalidParameter);
  *ppData = nullptr;
  if (dwDataKind != kReportDataKindVirusSummary) return Refuse(pdwError, kResultNotSupported);
  if (dwReserved != 0) return Refuse(pdwError, kResultInvalidParameter);
  try {
    HealthCounts counts;
    if (const DWORD error = CountClients(&counts)) return Refuse(pdwError, error);
    auto* block = new VIRUSSUMMARYDATA(counts.summary);
    {
      LiveBlocks& live = Blocks();
      std::lock_guard<std::mutex> lock(live.mutex);
      try {
        live.blocks.insert(block);
      } catch (...) {
        delete block;
        throw;
      }
    }
    *ppData = block;
    return 1;
  } catch (const std::bad_alloc&) {
    return Refuse(pdwError, port::kErrorNotEnoughMemory);
  }
}

// A block this module did not hand out, or one given back already, is
// refused rather than freed.
BOOLEAN ROSTER_CALL FreeReportData(IReportHandler*, DWORD dwDataKind, DWORD, void* pData) {
  if (dwDataKind != kReportDataKindVirusSummary || pData == nullptr) {
    port::SetLastError(kResultInvalidParameter);
    return 0;
  }
  auto* block = static_cast<VIRUSSUMMARYDATA*>(pData);
  {
    LiveBlocks& live = Blocks();
    std::lock_guard<std::mutex> lock(live.mutex);
    if (live.blocks.erase(block) == 0) {
      port::SetLastError(kResultInvalidParameter);
      return 0;
    }
  }
  delete block;
  return 1;
}

}  // namespace rptsvc
