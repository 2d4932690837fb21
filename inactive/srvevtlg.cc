// The server event log writer and the message loader: each loads its module
// from the console root for the one call and unloads it before returning.
#include "inactive/srvevtlg.h"

#include <climits>
#include <cstdint>

#include "frame/frame.h"
#include "inactive/loaded_module.h"
#include "outside/conpaths.h"

namespace roster {
namespace {

// The module's full path in the console root; false after tracing why not.
bool ModulePath(Call& call, const char16_t* name, WCHAR (&path)[MAX_PATH]) {
  // path is a reference to the whole array, so sizeof yields its full size in bytes; a plain
  // pointer parameter would yield only the pointer's size.
  if (!GetAdmnConRootDir(path, sizeof path)) {
    call.Error("GetAdmnConRootDir Fail...");
    return false;
  }
  // The limit here counts characters, not bytes. A name that does not fit is refused, so a cut
  // path never reaches the loader.
  if (port::StringCchCatW(path, MAX_PATH, name) != port::kSOk) {
    call.Error("StringCchCat Fail...");
    return false;
  }
  return true;
}

// Handles fit the 32-bit conversion only in part on x86_64: the low half.
DWORD HandleValue(port::HMODULE module) {
  // Going through uintptr_t lets a 64-bit handle narrow: 0x7F0012345678 gives 0x12345678. The
  // value is only traced, never used as a handle again.
  return static_cast<DWORD>(reinterpret_cast<uintptr_t>(module));
}

}  // namespace

BOOLEAN WriteToServerEventLog(const SERVEREVENTREC* pEvent) {
  return static_cast<BOOLEAN>(RunInternal(Frame("WriteToServerEventLog"), [&](Call& call) {
    WCHAR path[MAX_PATH] = {};
    if (pEvent == nullptr) return call.RefuseNull();
    if (!ModulePath(call, kReportServiceModule, path)) return call.Failed();
    LoadedModule module(path, port::kLoadWithAlteredSearchPath);
    if (module.get() == nullptr) return call.FailSys("Load Library Fail... with error (%lu)");
    auto create = reinterpret_cast<PFNCREATEREPORTOBJECT>(
        port::GetProcAddress(module.get(), kCreateReportObjectName));
    if (create == nullptr) {
      return call.FailSys("GetProcAddress fail for CreateReportObject... with error (%lu)");
    }
    // Both entry points are resolved before an object is created, so a module lacking the second
    // never leaves an object that cannot be given back.
    auto release = reinterpret_cast<PFNFREEREPORTOBJECT>(
        port::GetProcAddress(module.get(), kFreeReportObjectName));
    if (release == nullptr) return call.Fail("GetProcAddress fail for FreeReportObject");
    void* object = nullptr;
    // Success with a null object counts as failure too, since the object is dereferenced below.
    if (!create(kReportObjectHandler, &object) || object == nullptr) {
      return call.Fail("CreateReportObject failed");
    }
    auto* handler = static_cast<IReportHandler*>(object);
    DWORD result = 0;
    const bool added =
        handler->ops->AddReportDataValues(handler, kReportDataServerEvent, pEvent, &result) != 0;
    if (!added) {
      call.Error("AddReportDataValues failed");
      // The object is given back even though the event was not added; a failure here is only
      // traced because the call already fails.
      if (!release(kReportObjectHandler, object)) call.Error("FreeReportObject failed...");
      return call.Failed();
    }
    call.Info("After AddReportObject");
    call.TraceF(kTraceInfo, "HMODULE is :: %x", HandleValue(module.get()));
    // A failed release makes the call return 0 although the event was already added, so a 0 does
    // not prove that nothing was written.
    if (!release(kReportObjectHandler, object)) return call.Fail("FreeReportObject failed...");
    call.Info("After FreeReportObject");
    call.TraceF(kTraceInfo, "HMODULE is :: %x", HandleValue(module.get()));
    // Must follow the release, whose code lives in this module. Free also clears the handle, so
    // the destructor does not unload a second time.
    module.Free();  // its result does not change the outcome
    return call.Done();
  }));
}

BOOLEAN GetResourceStringByID(UINT uID, WCHAR* pwszBuffer, DWORD* pcchBuffer, DWORD* pdwError) {
  return static_cast<BOOLEAN>(RunInternal(Frame("GetResourceStringByID"), [&](Call& call) {
    WCHAR path[MAX_PATH] = {};
    if (pwszBuffer == nullptr || pcchBuffer == nullptr) return call.RefuseNull();
    if (!ModulePath(call, kEventMessageModule, path)) return call.Failed();
    LoadedModule module(path, port::kLoadLibraryAsDataFile);
    if (module.get() == nullptr) return call.FailSys("Load Library Fail... with error (%lu)");
    call.Info("LoadLibraryEx Success...");
    call.TraceF(kTraceInfo, "Loading string (ID = %lu)", uID);
    // Read before a successful load overwrites *pcchBuffer with the length.
    const DWORD capacity = *pcchBuffer;
    // The loader takes a signed int: unclamped, a capacity of 4294967295 would arrive as -1.
    const int loaded = port::LoadStringW(module.get(), uID, pwszBuffer,
                                         capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity));
    // Saved at once, because the tracing and unloading below may change the last error.
    const DWORD loadError = port::GetLastError();
    auto unload = [&] {
      if (module.Free()) {
        call.Info("FreeLibrary Success...");
      } else {
        call.TraceSys(kTraceError, "Free Library Fail... with error (%lu)");
      }
    };
    // Zero characters counts as failure, so an empty message also sends the caller to its fallback
    // text.
    if (loaded > 0) {
      *pcchBuffer = static_cast<DWORD>(loaded);
      unload();
      return call.Done();
    }
    // The only write to *pdwError; earlier failures leave it as the caller set it.
    if (pdwError != nullptr) *pdwError = loadError;
    // A buffer without room holds no text to show.
    call.TraceF(kTraceError, "LoadString failed. Copying backup string... (%S).",
                capacity > 0 ? pwszBuffer : u"");
    unload();
    return call.Failed();
  }));
}

}  // namespace roster
