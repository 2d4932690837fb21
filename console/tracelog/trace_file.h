// Appends whole lines to the trace file.
#ifndef ROSTER_CONSOLE_TRACELOG_TRACE_FILE_H_
#define ROSTER_CONSOLE_TRACELOG_TRACE_FILE_H_

#include <string_view>

namespace tracelog {

// Opens `path` for appending (created when missing), writes `line` with one
// write(2) and closes it. Failures are dropped: tracing never fails a caller.
void AppendLine(const char* path, std::string_view line);

}  // namespace tracelog

#endif  // ROSTER_CONSOLE_TRACELOG_TRACE_FILE_H_
