// The console's folders, resolved from the environment.
#ifndef ROSTER_CONSOLE_CONPATHS_CONSOLE_FOLDER_H_
#define ROSTER_CONSOLE_CONPATHS_CONSOLE_FOLDER_H_

#include "roster/wintypes.h"

namespace conpaths {

inline constexpr const char* kRootVar = "ROSTER_CONSOLE_ROOT";

struct FolderDef {
  const char* overrideVar;  // names the folder outright when set; null for the root
  const char* subFolder;    // inside the root otherwise; ends with '/'
};

inline constexpr FolderDef kRootFolder{nullptr, ""};
inline constexpr FolderDef kConfigFolder{"ROSTER_CONFIG_DIR", "config/"};
inline constexpr FolderDef kVirusLogFolder{"ROSTER_VIRUSLOG_DIR", "viruslog/"};
inline constexpr FolderDef kWebConsoleFolder{"ROSTER_WEBCONSOLE_DIR", "webconsole/"};

// Fills `buffer` (`size` bytes) with the folder's terminated UTF-16 path,
// ending with a separator. Returns 1, or 0 with the last error set (87 null
// buffer, 203 not configured, 122 buffer too small; the buffer is then left
// untouched).
BOOLEAN ResolveFolder(const FolderDef& folder, WCHAR* buffer, DWORD size);

}  // namespace conpaths

#endif  // ROSTER_CONSOLE_CONPATHS_CONSOLE_FOLDER_H_
