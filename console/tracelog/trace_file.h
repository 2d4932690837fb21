// Appends whole lines to the trace file, rotating it by size.
#ifndef ROSTER_CONSOLE_TRACELOG_TRACE_FILE_H_
#define ROSTER_CONSOLE_TRACELOG_TRACE_FILE_H_

#include <string_view>

#include "console/tracelog/trace_config.h"

namespace tracelog {

// Opens the configured trace file for appending (created when missing; a
// link is not followed, and anything but a regular file of this user or
// root is left alone), writes `line` with one write(2) and closes it; a
// file that reached config.maxBytes is then renamed to "<file>.1".
// Failures are dropped: tracing never fails a caller.
void AppendLine(const TraceConfig& config, std::string_view line);

}  // namespace tracelog

#endif  // ROSTER_CONSOLE_TRACELOG_TRACE_FILE_H_
