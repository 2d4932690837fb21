// The server event log file in the console root: appending one entry so
// that entries of several processes never interleave and survive a crash
// once appended, with the log rotated by size (README.md).
#ifndef ROSTER_CONSOLE_RPTSVC_EVENT_LOG_H_
#define ROSTER_CONSOLE_RPTSVC_EVENT_LOG_H_

#include <cstddef>
#include <string>

#include "roster/wintypes.h"

namespace rptsvc {

inline constexpr const char* kEventLogName = "serverevents.log";

// The longest line written or read, line feed included: readers hold at
// most this much of one line, and pass over anything longer.
inline constexpr size_t kMaxLineBytes = 65536;

// The log's host path; 0 or a Windows error number.
DWORD EventLogPath(std::string* path);

// Appends one encoded line (EncodeEntry) under an exclusive advisory lock:
// a line that a writer left unfinished is cut back first, the log is rotated
// when the line would take it past EventLogMaxBytes(), the whole line goes
// out in one write, then fdatasync. 0 or a Windows error number (87 for a
// line longer than kMaxLineBytes); on failure the file is left as it was.
DWORD AppendLine(const std::string& line);

}  // namespace rptsvc

#endif  // ROSTER_CONSOLE_RPTSVC_EVENT_LOG_H_
