// Reading the server event log back, for the console's programs.
#include <new>
#include <vector>

#include "console/rptsvc/event_log.h"
#include "console/rptsvc/rptsvc.h"
#include "platform/port.h"

extern "C" ROSTER_EXPORT BOOLEAN ROSTER_CALL ReadServerEventLog(PFNSERVEREVENTSINK pfnSink,
                                                                uintptr_t pvContext,
                                                                DWORD* pdwError) {
  DWORD error = port::kErrorInvalidParameter;
  if (pfnSink != nullptr) {
    try {
      std::vector<rptsvc::EventEntry> entries;
      error = rptsvc::ReadEntries(&entries);
      // A failed read leaves error nonzero, so the sink is never called on a partial list.
      for (size_t k = 0; error == 0 && k < entries.size(); ++k) {
        // The record borrows its text from entries, which outlives the call to the sink.
        const SERVEREVENTREC event{entries[k].tTime, entries[k].dwEventType,
                                   entries[k].text.c_str()};
        // Stopping early leaves error at 0, so the caller still gets 1.
        if (!pfnSink(pvContext, &event)) break;
      }
    } catch (const std::bad_alloc&) {
      error = port::kErrorNotEnoughMemory;
    }
  }
  if (error == 0) return 1;
  port::SetLastError(error);
  // Written on failure only; after a success *pdwError keeps its old value.
  if (pdwError != nullptr) *pdwError = error;
  return 0;
}
