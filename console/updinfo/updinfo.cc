// The update information library: the console server's update date, from
// "serverupdate.ini" in the configuration folder (README.md).
#include "outside/updinfo.h"

#include <cstring>
#include <string>

#include "console/updinfo/update_file.h"
#include "platform/port.h"

namespace {

// The outcome of a call goes to the caller's value as well as to the last
// error: 0 success, otherwise the error.
BOOLEAN Report(DWORD* pValue, DWORD error) {
  if (pValue != nullptr) *pValue = error;
  if (error != 0) port::SetLastError(error);
  return error == 0 ? 1 : 0;
}

}  // namespace

extern "C" {

// Present means the file exists; what it says is checked only when the date
// is asked for. The block carries no content of ours: it is zeroed.
ROSTER_EXPORT BOOLEAN ROSTER_CALL GetUpdateInfo(BYTE* block, DWORD* pValue) {
  if (block == nullptr) return Report(pValue, port::kErrorInvalidParameter);
  std::memset(block, 0, kUpdateInfoBlockBytes);
  return Report(pValue, updinfo::CheckUpdateFilePresent());
}

// Writes only the SYSTEMTIME at byte 10, and only on success.
ROSTER_EXPORT BOOLEAN ROSTER_CALL GetUpdateDateRecord(UPDATEDATEREC* record, DWORD* pValue) {
  if (record == nullptr) return Report(pValue, port::kErrorInvalidParameter);
  std::u16string path;
  if (!updinfo::UpdateFilePath(&path)) return Report(pValue, port::GetLastError());
  std::string content;
  if (DWORD error = updinfo::ReadUpdateFile(path, &content); error != 0) {
    return Report(pValue, error);
  }
  SYSTEMTIME date;
  if (!updinfo::ParseUpdateDate(content, &date)) {
    return Report(pValue, updinfo::kErrorInvalidData);
  }
  record->stUpdate = date;
  return Report(pValue, 0);
}

}  // extern "C"
