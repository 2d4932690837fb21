// The library's own trace lines, through the console's trace log library.
#ifndef ROSTER_CONSOLE_CLIENTDB_TRACE_H_
#define ROSTER_CONSOLE_CLIENTDB_TRACE_H_

#include "outside/tracelog.h"

namespace clientdb {

inline constexpr char kTraceModule[] = "libclientdb.so";
inline constexpr int kTraceError = 1;
inline constexpr int kTraceInfo = 2;

}  // namespace clientdb

// A text put together at run time goes in as an argument, never as the format.
#define CLIENTDB_TRACE(level, function, file, ...) \
  WriteTraceA((level), clientdb::kTraceModule, (function), (file), __LINE__, __VA_ARGS__)

#endif  // ROSTER_CONSOLE_CLIENTDB_TRACE_H_
