// The update status file umstatus.dat as text: parsed into entries, and
// entries formatted back (README.md).
#ifndef ROSTER_CONSOLE_UMSTAT_STATUS_FILE_H_
#define ROSTER_CONSOLE_UMSTAT_STATUS_FILE_H_

#include <string>
#include <string_view>
#include <vector>

#include "roster/umstat.h"

namespace umstat {

inline constexpr DWORD kErrorInvalidData = 13;       // a malformed file or entry
inline constexpr size_t kMaxFileBytes = 128 * 1024;  // 64 entries of the longest texts fit
inline constexpr size_t kMaxEntries = 64;

struct Entry {
  DWORD platform = 0;
  SYSTEMTIME date{};
  std::u16string version;  // at most UM_VERSION_CCH - 1 units
  std::u16string name;     // at most UM_NAME_CCH - 1 units
};

// False for a malformed file; `entries` then holds nothing.
bool ParseStatusFile(std::string_view content, std::vector<Entry>* entries);
// False when an entry could not be read back (bad kind, date or text).
bool FormatStatusFile(const std::vector<Entry>& entries, std::string* content);

}  // namespace umstat

#endif  // ROSTER_CONSOLE_UMSTAT_STATUS_FILE_H_
