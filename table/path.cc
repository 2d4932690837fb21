// Where roster.dat lives: the console root folder followed by the file name,
// in its short form when the file exists.
#include "frame/frame.h"
#include "outside/conpaths.h"
#include "table/table_file.h"

namespace roster {
namespace {

// The root folder into `path`, then (for the table path) the file name, then
// the short form over it. A short form that cannot be had leaves the long one.
Outcome ResolveRootPath(Call& call, WCHAR* path, DWORD size, const char* rootFailFunction,
                        const WCHAR* fileName) {
  WCHAR shortPath[MAX_PATH] = {};
  if (path == nullptr) return call.RefuseNull();
  if (!GetAdmnConRootDir(path, size)) {
    call.TraceFAs(rootFailFunction, kTraceError, "GetAdmnConRootDir Failed(%u)",
                  port::GetLastError());
    return call.Failed();
  }
  const size_t capacity = size / sizeof(WCHAR);
  if (fileName != nullptr && port::StringCchCatW(path, capacity, fileName) != port::kSOk) {
    // The folder and the file name do not fit the caller's buffer: leave no
    // truncated path behind.
    path[0] = 0;
    return call.Fail("Path buffer too small for roster.dat");
  }
  const DWORD length = port::GetShortPathNameW(path, shortPath, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    call.TraceSys(kTraceError, "GetShortPathName Failed(%u)");
  } else {
    port::StringCchCopyW(path, capacity, shortPath);
  }
  return call.Done();
}

}  // namespace

BOOLEAN GetClientTableFolder(WCHAR* folder, DWORD size) {
  return static_cast<BOOLEAN>(RunInternal(Frame("GetClientTableFolder"), [&](Call& call) {
    return ResolveRootPath(call, folder, size, "GetClientTableFolder", nullptr);
  }));
}

}  // namespace roster

extern "C" ROSTER_EXPORT BOOLEAN ROSTER_CALL GetClientTablePath(WCHAR* path, DWORD size) {
  using namespace roster;
  return RunExport(Frame("GetClientTablePath"), [&](Call& call) {
    return ResolveRootPath(call, path, size, "GetAdmnConRootDir", kTableFileName);
  });
}
