/*
 * Turns the log file name stored in a client record into a full path and deletes that file. Locate
 * does the checking and fills path_ only when every step succeeded; Delete acts on path_ alone, so
 * it must follow Locate and does nothing after a failed one.
 */
#include "table/virus_log.h"

#include <cstring>

#include "frame/convert.h"
#include "outside/conpaths.h"
#include "platform/port.h"
#include "table/table_file.h"

namespace roster {

bool PlainLogFileName(const char (&stored)[VIRUS_LOG_FILE_CB], WCHAR (&wide)[VIRUS_LOG_FILE_CB]) {
  wide[0] = 0;
  // Not terminated within the field: the conversion would read past it.
  if (std::memchr(stored, 0, sizeof(stored)) == nullptr) return false;
  if (NarrowToWide(stored, wide, VIRUS_LOG_FILE_CB) == 0) return false;
  if (wide[0] == 0) return false;
  for (const WCHAR* c = wide; *c != 0; ++c) {
    if (*c == u'\\' || *c == u'/' || *c == u':') return false;
  }
  // Only the exact names are refused; a name such as "..a" passes.
  const bool dot = wide[0] == u'.' && wide[1] == 0;
  const bool dotDot = wide[0] == u'.' && wide[1] == u'.' && wide[2] == 0;
  return !dot && !dotDot;
}

void VirusLogFile::Locate(Call& call, const AVINFO& av) {
  path_[0] = 0;
  WCHAR path[MAX_PATH] = {};
  if (!GetAdmnConVirusLogDir(path, kPathBytes)) {
    call.Error("GetAdmnConVirusLogDir Failed.");
    return;
  }
  call.Info("Deleting virus log file");
  // No log file: nothing to delete, and nothing wrong.
  if (av.szVirusLogFile[0] == 0) return;
  WCHAR name[VIRUS_LOG_FILE_CB] = {};
  if (!PlainLogFileName(av.szVirusLogFile, name)) {
    call.Error("Virus log file name is not a plain file name, nothing deleted");
    return;
  }
  // The name is appended with no separator between, so the folder has to end with one.
  if (port::StringCchCatW(path, MAX_PATH, name) != port::kSOk) {
    call.Error("Virus log file path too long, nothing deleted");
    return;
  }
  std::memcpy(path_, path, sizeof(path_));
}

void VirusLogFile::Delete() const {
  if (path_[0] == 0) return;
  // DeleteFileW refuses a read-only file, so the attributes are cleared first.
  port::SetFileAttributesW(path_, port::kFileAttributeNormal);
  port::DeleteFileW(path_);
}

void DeleteVirusLogFile(Call& call, const AVINFO& av) {
  VirusLogFile file;
  file.Locate(call, av);
  file.Delete();
}

}  // namespace roster
