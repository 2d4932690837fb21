// The console server's update information: the file "serverupdate.ini" in
// the configuration folder (format in README.md).
#ifndef ROSTER_CONSOLE_UPDINFO_UPDATE_FILE_H_
#define ROSTER_CONSOLE_UPDINFO_UPDATE_FILE_H_

#include <string>
#include <string_view>

#include "roster/wintypes.h"

namespace updinfo {

inline constexpr const char16_t* kUpdateFileName = u"serverupdate.ini";
inline constexpr std::string_view kUpdateDateKey = "UpdateDate";
// A larger file is not ours: refused unread.
inline constexpr size_t kMaxUpdateFileBytes = 4096;
// ERROR_INVALID_DATA: the file is there but says nothing we can use.
inline constexpr DWORD kErrorInvalidData = 13;

// The file's full path. False with the last error set when the
// configuration folder is unknown.
bool UpdateFilePath(std::u16string* path);

// Whether the file is there: 0, or the error (also left as the last
// error). Asked once per client by a summary, so the host path is worked
// out again only when the configuration folder changes.
DWORD CheckUpdateFilePresent();

// The whole file, at most kMaxUpdateFileBytes. Returns 0 or the error
// (also left as the last error).
DWORD ReadUpdateFile(const std::u16string& path, std::string* content);

// The update date of a file's content. False for anything malformed.
bool ParseUpdateDate(std::string_view content, SYSTEMTIME* date);

}  // namespace updinfo

#endif  // ROSTER_CONSOLE_UPDINFO_UPDATE_FILE_H_
