// Reading the server event log back, for the console's programs.
#include <new>

#include "console/rptsvc/log_reader.h"
#include "console/rptsvc/rptsvc.h"
#include "platform/port.h"

namespace {

using Reader = DWORD (*)(const rptsvc::EntrySink&, rptsvc::ReadCounters*);

// The error starts as invalid parameter, so a null sink fails without the reader being called;
// otherwise the reader's result replaces it.
BOOLEAN Read(Reader reader, PFNSERVEREVENTSINK pfnSink, uintptr_t pvContext, DWORD* pdwError) {
  DWORD error = port::kErrorInvalidParameter;
  if (pfnSink != nullptr) {
    try {
      error = reader(
          [&](const rptsvc::EventEntry& entry) {
            // The record borrows the entry's text, so a sink that keeps the text must copy it
            // before returning.
            const SERVEREVENTREC event{entry.tTime, entry.dwEventType, entry.text.c_str()};
            return pfnSink(pvContext, &event) != 0;
          },
          nullptr);
    } catch (const std::bad_alloc&) {
      // Running out of memory becomes an error number here instead of unwinding through the extern
      // "C" entry points.
      error = port::kErrorNotEnoughMemory;
    }
  }
  // Success leaves *pdwError untouched, so callers must go by the return value.
  if (error == 0) return 1;
  port::SetLastError(error);
  if (pdwError != nullptr) *pdwError = error;
  return 0;
}

}  // namespace

extern "C" ROSTER_EXPORT BOOLEAN ROSTER_CALL ReadServerEventLog(PFNSERVEREVENTSINK pfnSink,
                                                                uintptr_t pvContext,
                                                                DWORD* pdwError) {
  return Read(rptsvc::ReadOldestFirst, pfnSink, pvContext, pdwError);
}

extern "C" ROSTER_EXPORT BOOLEAN ROSTER_CALL
ReadServerEventLogNewestFirst(PFNSERVEREVENTSINK pfnSink, uintptr_t pvContext, DWORD* pdwError) {
  return Read(rptsvc::ReadNewestFirst, pfnSink, pvContext, pdwError);
}
