// The sibling module loaders: a module file name put behind one of the
// console's folders and loaded by that full path.
#include "summary/health_load.h"

#include "frame/frame.h"
#include "outside/conpaths.h"

namespace roster {
namespace {

using FolderOf = BOOLEAN(ROSTER_CALL*)(WCHAR* buffer, DWORD size);

// The web console keeps its modules one folder down.
constexpr const WCHAR* kCgiFolder = u"cgi\\";

port::HMODULE LoadFrom(const FrameSpec& spec, FolderOf folderOf, const char* folderFailure,
                       const WCHAR* subFolder, const WCHAR* pwszName) {
  port::HMODULE module = nullptr;
  RunInternal(spec, [&](Call& call) {
    if (pwszName == nullptr) return call.RefuseNull();
    WCHAR path[MAX_PATH] = {};
    if (!folderOf(path, sizeof path)) return call.Fail(folderFailure);
    if (subFolder != nullptr && port::StringCchCatW(path, MAX_PATH, subFolder) != port::kSOk) {
      return call.Fail("StringCchCatW Fail...");
    }
    if (port::StringCchCatW(path, MAX_PATH, pwszName) != port::kSOk) {
      return call.Fail("StringCchCatW Fail...");
    }
    call.TraceWithText(kTraceInfo, "Loading DLL (%S)", path);
    module = port::LoadLibraryExW(path, nullptr, port::kLoadWithAlteredSearchPath);
    if (module == nullptr) {
      call.TraceWithText(kTraceError, "LoadLibraryExW failed for (%S) Dll with Error : (%lu)", path,
                         port::GetLastError());
      return call.Failed();
    }
    return call.Done();
  });
  return module;
}

}  // namespace

port::HMODULE LoadDllFromAdminRootDir(const WCHAR* pwszName) {
  return LoadFrom(Frame("LoadDllFromAdminRootDir"), &GetAdmnConRootDir, "GetAdmnConRootDir Fail...",
                  nullptr, pwszName);
}

port::HMODULE LoadDllFromCgiDir(const WCHAR* pwszName) {
  return LoadFrom(Frame("LoadDllFromCgiDir"), &GetAdmnConWebConsoleRootDir,
                  "GetAdmnConWebConsoleRootDir Fail...", kCgiFolder, pwszName);
}

}  // namespace roster
