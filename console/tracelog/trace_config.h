// Where trace lines go and which are written, read from the environment on
// every call so that a change takes effect at the next line.
#ifndef ROSTER_CONSOLE_TRACELOG_TRACE_CONFIG_H_
#define ROSTER_CONSOLE_TRACELOG_TRACE_CONFIG_H_

namespace tracelog {

inline constexpr const char* kTraceFileVar = "ROSTER_TRACE_FILE";
inline constexpr const char* kTraceLevelVar = "ROSTER_TRACE_LEVEL";
inline constexpr int kDefaultMaxLevel = 2;

struct TraceConfig {
  const char* path;  // null: tracing is off
  int maxLevel;      // lines with level <= maxLevel are written
};

TraceConfig ReadTraceConfig();

// True when a line of `level` is to be written under `config`.
inline bool Wanted(const TraceConfig& config, int level) {
  return config.path != nullptr && config.maxLevel > 0 && level <= config.maxLevel;
}

}  // namespace tracelog

#endif  // ROSTER_CONSOLE_TRACELOG_TRACE_CONFIG_H_
