/*
 * Keeps one detail text per thread: after a clear the first non-empty note stays, and a failure
 * report passes it on.
 */
#include "console/clientdb/call_detail.h"

#include "outside/tracelog.h"

namespace clientdb {

namespace {
thread_local std::string t_detail;
}  // namespace

void ClearCallDetail() { t_detail.clear(); }

void NoteCallDetail(std::string_view detail) {
  if (t_detail.empty()) t_detail.assign(detail);
}

const std::string& CallDetail() { return t_detail; }

void ReportCallFailure(DWORD error) { RosterNoteDatabaseError(error, t_detail.c_str()); }

}  // namespace clientdb
