// The entry points roster looks up by name: report handlers made and given
// back. Every handler given out is in one set, so a handler never made, or
// given back already, is refused rather than followed.
#include <mutex>
#include <new>
#include <unordered_set>

#include "console/rptsvc/handler.h"
#include "platform/port.h"

namespace rptsvc {
namespace {

struct Live {
  std::mutex mutex;
  std::unordered_set<const ReportHandler*> handlers;
};

// Destroyed when the module is unloaded: callers load it for one call at a
// time, so state kept past that would pile up with every load.
Live& Handlers() {
  static Live live;
  return live;
}

}  // namespace
}  // namespace rptsvc

extern "C" {

ROSTER_EXPORT BOOLEAN ROSTER_CALL CreateReportObject(DWORD dwType, void** ppHandler) {
  using namespace rptsvc;
  if (ppHandler == nullptr) {
    port::SetLastError(kResultInvalidParameter);
    return 0;
  }
  *ppHandler = nullptr;
  if (dwType != kReportObjectHandler) {
    port::SetLastError(kResultNotSupported);
    return 0;
  }
  auto* handler = new (std::nothrow) ReportHandler{{&kReportHandlerOps}, dwType};
  if (handler == nullptr) {
    port::SetLastError(port::kErrorNotEnoughMemory);
    return 0;
  }
  try {
    Live& live = Handlers();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.handlers.insert(handler);
  } catch (...) {
    delete handler;
    port::SetLastError(port::kErrorNotEnoughMemory);
    return 0;
  }
  *ppHandler = &handler->base;
  return 1;
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL FreeReportObject(DWORD dwType, void* pHandler) {
  using namespace rptsvc;
  auto* handler = static_cast<const ReportHandler*>(pHandler);
  {
    Live& live = Handlers();
    std::lock_guard<std::mutex> lock(live.mutex);
    auto it = live.handlers.find(handler);
    if (it == live.handlers.end() || handler->dwType != dwType) {
      port::SetLastError(port::kErrorInvalidHandle);
      return 0;
    }
    live.handlers.erase(it);
  }
  delete handler;
  return 1;
}

}  // extern "C"
