// Reading the server event log and its generations in blocks, newest first
// from the end or oldest first from the start, holding one block and at most
// one line besides what the sink keeps.
#ifndef ROSTER_CONSOLE_RPTSVC_LOG_READER_H_
#define ROSTER_CONSOLE_RPTSVC_LOG_READER_H_

#include <cstddef>
#include <cstdint>
#include <functional>

#include "console/rptsvc/event_line.h"
#include "roster/wintypes.h"

namespace rptsvc {

inline constexpr size_t kReadBlockBytes = 65536;

// What a reading cost, for tests and benchmarks.
struct ReadCounters {
  uint64_t bytesRead = 0;   // bytes read from the files
  size_t mostBuffered = 0;  // the largest buffer held at once
};

// Called once per entry; false stops the reading. The entry is valid for
// the call only.
using EntrySink = std::function<bool(const EventEntry&)>;

// Every well-formed entry of the current log and then of generations 1 to
// kKeptGenerations (newest first: the last line written first), or the
// other way round (oldest first). The files read are the ones that stood
// when the reading began; lines that are not entries (a line not ended,
// one longer than kMaxLineBytes) are passed over. A missing log has no
// entries. 0 or a Windows error number.
DWORD ReadNewestFirst(const EntrySink& sink, ReadCounters* counters = nullptr);
DWORD ReadOldestFirst(const EntrySink& sink, ReadCounters* counters = nullptr);

}  // namespace rptsvc

#endif  // ROSTER_CONSOLE_RPTSVC_LOG_READER_H_
