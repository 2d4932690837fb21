// Where trace lines go and which are written, read from the environment on
// every call so that a change takes effect at the next line (README.md).
#ifndef ROSTER_CONSOLE_TRACELOG_TRACE_CONFIG_H_
#define ROSTER_CONSOLE_TRACELOG_TRACE_CONFIG_H_

#include <cstddef>
#include <cstdint>

namespace tracelog {

inline constexpr const char* kTraceFileVar = "ROSTER_TRACE_FILE";
inline constexpr const char* kTraceLevelVar = "ROSTER_TRACE_LEVEL";
inline constexpr const char* kTraceMaxBytesVar = "ROSTER_TRACE_MAX_BYTES";
inline constexpr const char* kConsoleRootVar = "ROSTER_CONSOLE_ROOT";

// The console root's own trace file, used when no file is configured.
inline constexpr const char* kRootTraceName = "roster-trace.log";

// A configured file is asked for: its lines default to information. The
// root's own file keeps only errors unless a level is set.
inline constexpr int kDefaultMaxLevel = 2;
inline constexpr int kDefaultRootMaxLevel = 1;

// The size at which the trace file is rotated to "<file>.1".
inline constexpr uint64_t kDefaultMaxBytes = uint64_t{8} << 20;

struct TraceConfig {
  const char* file;   // ROSTER_TRACE_FILE; null when unset
  const char* root;   // ROSTER_CONSOLE_ROOT, used when `file` is null; may be null
  int maxLevel;       // lines with level <= maxLevel are written
  uint64_t maxBytes;  // 0: never rotated
};

TraceConfig ReadTraceConfig();

// True when a line of `level` is to be written under `config`.
bool Wanted(const TraceConfig& config, int level);

// The trace file's path into `buffer`; false when there is none or it does
// not fit.
bool TracePath(const TraceConfig& config, char* buffer, size_t size);

}  // namespace tracelog

#endif  // ROSTER_CONSOLE_TRACELOG_TRACE_CONFIG_H_
