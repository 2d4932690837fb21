// Whether the update file is there. A summary asks once per client, so an
// answer is kept while inotify reports nothing on the file's path that
// could change it (README.md).
#ifndef ROSTER_CONSOLE_UPDINFO_PRESENCE_H_
#define ROSTER_CONSOLE_UPDINFO_PRESENCE_H_

#include <string>

namespace updinfo {

// 0 when `hostFile` exists (access F_OK), else the errno.
int FilePresence(const std::string& hostFile);

}  // namespace updinfo

#endif  // ROSTER_CONSOLE_UPDINFO_PRESENCE_H_
