// A sibling module loaded by full path from the console root for one call,
// and unloaded on every way out.
#ifndef ROSTER_INACTIVE_LOADED_MODULE_H_
#define ROSTER_INACTIVE_LOADED_MODULE_H_

#include "platform/port.h"
#include "roster/wintypes.h"

namespace roster {

class LoadedModule {
 public:
  LoadedModule(const WCHAR* path, DWORD flags)
      : module_(port::LoadLibraryExW(path, nullptr, flags)) {}
  ~LoadedModule() {
    if (module_ != nullptr) port::FreeLibrary(module_);
  }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  port::HMODULE get() const { return module_; }
  // Unloads now; false (last error set) when the system refused.
  bool Free() {
    port::HMODULE module = module_;
    module_ = nullptr;
    return port::FreeLibrary(module) != 0;
  }

 private:
  port::HMODULE module_;
};

}  // namespace roster

#endif  // ROSTER_INACTIVE_LOADED_MODULE_H_
