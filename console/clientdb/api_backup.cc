// Exported calls: online backup and restore of the whole database, for the
// console's tools.
#include <climits>

#include "console/clientdb/api.h"
#include "platform/port.h"

using clientdb::Backend;
using clientdb::Call;
using clientdb::Fail;

namespace {

// Null and empty paths, and paths that port::ToHostPath cannot turn into a host path within
// PATH_MAX bytes, all give kDbErrorInvalidArgument; *out is assigned only on success.
DWORD HostPath(const WCHAR* path, std::string* out) {
  if (path == nullptr || path[0] == 0) return kDbErrorInvalidArgument;
  char host[PATH_MAX];
  if (!port::ToHostPath(path, host, sizeof(host))) return kDbErrorInvalidArgument;
  out->assign(host);
  return 0;
}

}  // namespace

extern "C" {

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBBackupDatabase(const WCHAR* pwszFile, DWORD* pdwError) {
  std::string path;
  // The path is settled before Call, so a bad one fails without acquiring a backend.
  if (DWORD error = HostPath(pwszFile, &path)) return Fail(pdwError, error);
  return Call(pdwError, [&](Backend& b) { return b.Backup(path); });
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBRestoreDatabase(const WCHAR* pwszFile, DWORD* pdwError) {
  std::string path;
  if (DWORD error = HostPath(pwszFile, &path)) return Fail(pdwError, error);
  // Going through Call means a restore inside a bracket whose transaction was lost is refused.
  return Call(pdwError, [&](Backend& b) { return b.Restore(path); });
}

}  // extern "C"
