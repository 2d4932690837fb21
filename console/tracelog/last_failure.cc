// The last failure of each thread. The database library notes its error
// when a call fails, after its own trace lines and before its caller traces
// the step that failed: a noted database error is pending until the next
// line of another module. A level-1 line takes it into the failure it
// ends; any other line drops it (an answer such as "no such client" that
// the caller took in its stride). Still pending when read, it is the
// failure of a caller of the database library itself.
#include "console/tracelog/last_failure.h"

#include <cstring>

#include "outside/tracelog.h"
#include "roster/last_failure.h"

namespace tracelog {

namespace {

struct PendingError {
  DWORD error;
  char detail[sizeof(ROSTERFAILURE::szDbDetail)];
  bool set;
};

struct ThreadFailure {
  ROSTERFAILURE failure;
  bool present;
  PendingError pending;
};

// Plain data: no constructor or destructor runs per thread.
thread_local ThreadFailure t_failure;

constexpr char kDatabaseModule[] = "libclientdb.so";

void CopyCut(char* to, size_t capacity, std::string_view from) {
  size_t n = from.size() < capacity - 1 ? from.size() : capacity - 1;
  // Not in the middle of a UTF-8 sequence.
  if (n < from.size()) {
    while (n > 0 && (static_cast<unsigned char>(from[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

}  // namespace

void NoteOtherLine(const char* module) {
  ThreadFailure& t = t_failure;
  if (!t.pending.set) return;
  if (module != nullptr && std::strcmp(module, kDatabaseModule) == 0) return;
  t.pending.set = false;
}

void NoteFailureLine(std::string_view module, std::string_view function, std::string_view message) {
  ThreadFailure& t = t_failure;
  // The database's own failure lines come before its error is noted: they
  // leave it pending for the caller's line.
  if (module != kDatabaseModule && t.pending.set) {
    t.failure.dwDbError = t.pending.error;
    std::memcpy(t.failure.szDbDetail, t.pending.detail, sizeof t.pending.detail);
    t.pending.set = false;
  } else {
    t.failure.dwDbError = 0;
    t.failure.szDbDetail[0] = '\0';
  }
  CopyCut(t.failure.szModule, sizeof t.failure.szModule, module);
  CopyCut(t.failure.szFunction, sizeof t.failure.szFunction, function);
  CopyCut(t.failure.szMessage, sizeof t.failure.szMessage, message);
  t.present = true;
}

}  // namespace tracelog

extern "C" {

ROSTER_EXPORT BOOLEAN ROSTER_CALL RosterGetLastFailure(ROSTERFAILURE* pFailure) {
  if (pFailure == nullptr) return 0;
  const tracelog::ThreadFailure& t = tracelog::t_failure;
  if (!t.present && !t.pending.set) {
    std::memset(pFailure, 0, sizeof *pFailure);
    return 0;
  }
  *pFailure = t.failure;
  if (t.pending.set) {
    pFailure->dwDbError = t.pending.error;
    std::memcpy(pFailure->szDbDetail, t.pending.detail, sizeof t.pending.detail);
  }
  return 1;
}

ROSTER_EXPORT void ROSTER_CALL RosterClearLastFailure(void) {
  std::memset(&tracelog::t_failure, 0, sizeof tracelog::t_failure);
}

ROSTER_EXPORT void ROSTER_CALL RosterNoteDatabaseError(DWORD dwError, const char* pszDetail) {
  tracelog::PendingError& p = tracelog::t_failure.pending;
  p.error = dwError;
  tracelog::CopyCut(p.detail, sizeof p.detail, pszDetail != nullptr ? pszDetail : "");
  p.set = true;
}

}  // extern "C"
