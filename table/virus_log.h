// The virus log file of a client, deleted when its virus counts are reset.
#ifndef ROSTER_TABLE_VIRUS_LOG_H_
#define ROSTER_TABLE_VIRUS_LOG_H_

#include "frame/frame.h"
#include "roster/record.h"

namespace roster {

// Converts the stored name into `wide` (VIRUS_LOG_FILE_CB units) when it is a
// plain file name: terminated within its 14 bytes, not empty, no '\\', '/'
// or ':', and not "." or "..". Anything else could name a file outside the
// virus log folder, or the folder itself.
bool PlainLogFileName(const char (&stored)[VIRUS_LOG_FILE_CB], WCHAR (&wide)[VIRUS_LOG_FILE_CB]);

// Step d of the reset: the folder, then the file's attributes cleared and
// the file deleted; neither result is looked at (a missing file is no
// error). A name that is not plain deletes nothing and is traced.
void DeleteVirusLogFile(Call& call, const AVINFO& av);

}  // namespace roster

#endif  // ROSTER_TABLE_VIRUS_LOG_H_
