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

// The log file named in a record, found before the record is written back
// and deleted only once it is: a write-back that is refused leaves the
// record and its file together.
class VirusLogFile {
 public:
  // Step d of the reset up to the deletion: the folder, "Deleting virus log
  // file", the name checked and appended. A name that is not plain (or a
  // path that does not fit) is traced and leaves nothing to delete; an empty
  // name leaves nothing to delete without a trace.
  void Locate(Call& call, const AVINFO& av);
  // Clears the file's attributes and deletes it; neither result is looked
  // at (a missing file is no error). A symbolic link goes itself, its
  // target is left alone.
  void Delete() const;

 private:
  WCHAR path_[MAX_PATH] = {};
};

// Both steps at once.
void DeleteVirusLogFile(Call& call, const AVINFO& av);

}  // namespace roster

#endif  // ROSTER_TABLE_VIRUS_LOG_H_
