// The server event log file in the console root: appending one entry so
// that entries of several processes never interleave and survive a crash
// once appended, and reading every entry back.
#ifndef ROSTER_CONSOLE_RPTSVC_EVENT_LOG_H_
#define ROSTER_CONSOLE_RPTSVC_EVENT_LOG_H_

#include <string>
#include <vector>

#include "console/rptsvc/event_line.h"
#include "roster/wintypes.h"

namespace rptsvc {

inline constexpr const char* kEventLogName = "serverevents.log";

// The log's host path; 0 or a Windows error number.
DWORD EventLogPath(std::string* path);

// Appends one encoded line (EncodeEntry): one write under an exclusive
// advisory lock, then fdatasync. 0 or a Windows error number; on failure the
// file is left as it was.
DWORD AppendLine(const std::string& line);

// Every well-formed entry, oldest first; a missing log has none. Lines that
// are not entries (a write cut off by a crash) are passed over.
DWORD ReadEntries(std::vector<EventEntry>* entries);

}  // namespace rptsvc

#endif  // ROSTER_CONSOLE_RPTSVC_EVENT_LOG_H_
