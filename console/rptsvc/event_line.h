// One entry of the server event log as one line of text (README.md):
//   2026-12-24T15:10:49Z<TAB>1<TAB>Client ‘pc-7’ is inactive for 7 days ...<LF>
// The text is UTF-8 with the backslash, control characters and unpaired
// surrogates escaped, so that every UTF-16 text comes back unit for unit.
#ifndef ROSTER_CONSOLE_RPTSVC_EVENT_LINE_H_
#define ROSTER_CONSOLE_RPTSVC_EVENT_LINE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "roster/wintypes.h"

namespace rptsvc {

struct EventEntry {
  int64_t tTime = 0;
  DWORD dwEventType = 0;
  std::u16string text;
  bool operator==(const EventEntry&) const = default;
};

// Years 0 to 9999 only: the time field keeps its fixed width.
inline constexpr int64_t kEarliestTime = -62167219200;  // 0000-01-01T00:00:00Z
inline constexpr int64_t kLatestTime = 253402300799;    // 9999-12-31T23:59:59Z

// The line with its terminating line feed; nullopt when the time lies
// outside kEarliestTime .. kLatestTime.
std::optional<std::string> EncodeEntry(int64_t tTime, DWORD dwEventType, std::u16string_view text);

// One line without its line feed; nullopt when it is not a well-formed entry.
std::optional<EventEntry> DecodeEntry(std::string_view line);

}  // namespace rptsvc

#endif  // ROSTER_CONSOLE_RPTSVC_EVENT_LINE_H_
