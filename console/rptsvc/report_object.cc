// The entry points roster looks up by name: report handlers made and given
// back: type 100 an IReportHandler, type 1000 an ICloudReportHandler. Every
// handler given out is in one set, so a handler never made, given back
// already or given back as another type is refused rather than followed.
#include <mutex>
#include <new>
#include <unordered_map>

#include "console/rptsvc/handler.h"
#include "console/rptsvc/health_ops.h"
#include "platform/port.h"

namespace rptsvc {
namespace {

void DeleteHandler(void* handler, DWORD dwType) {
  if (dwType == kReportObjectCloudHandler) {
    delete static_cast<CloudReportHandler*>(handler);
  } else {
    delete static_cast<ReportHandler*>(handler);
  }
}

// Each handler given out, with the type it was made as. A handler still
// here when the module is unloaded (its caller could not give it back, as
// when FreeReportObject refused it) is deleted then: nothing is left behind.
struct Live {
  std::mutex mutex;
  std::unordered_map<void*, DWORD> handlers;
  ~Live() {
    for (const auto& [handler, type] : handlers) DeleteHandler(handler, type);
  }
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
  void* handler = nullptr;
  if (dwType == kReportObjectHandler) {
    handler = new (std::nothrow) ReportHandler{{&kReportHandlerOps}, dwType};
  } else if (dwType == kReportObjectCloudHandler) {
    handler = new (std::nothrow) CloudReportHandler{{&kCloudReportHandlerOps}, dwType};
  } else {
    port::SetLastError(kResultNotSupported);
    return 0;
  }
  if (handler == nullptr) {
    port::SetLastError(port::kErrorNotEnoughMemory);
    return 0;
  }
  try {
    Live& live = Handlers();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.handlers.emplace(handler, dwType);
  } catch (...) {
    DeleteHandler(handler, dwType);
    port::SetLastError(port::kErrorNotEnoughMemory);
    return 0;
  }
  *ppHandler = handler;  // the object's first member is its table
  return 1;
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL FreeReportObject(DWORD dwType, void* pHandler) {
  using namespace rptsvc;
  {
    Live& live = Handlers();
    std::lock_guard<std::mutex> lock(live.mutex);
    auto it = live.handlers.find(pHandler);
    if (it == live.handlers.end() || it->second != dwType) {
      port::SetLastError(port::kErrorInvalidHandle);
      return 0;
    }
    live.handlers.erase(it);
  }
  DeleteHandler(pHandler, dwType);
  return 1;
}

}  // extern "C"
