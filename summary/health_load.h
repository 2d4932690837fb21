// Loading a sibling module from the console's folders, and holding it for
// the steps that use it.
#ifndef ROSTER_SUMMARY_HEALTH_LOAD_H_
#define ROSTER_SUMMARY_HEALTH_LOAD_H_

#include "platform/port.h"

namespace roster {

// `pwszName` from the console root folder, or from the web console's cgi
// folder. The module handle, or null (traced); the caller unloads it.
port::HMODULE LoadDllFromAdminRootDir(const WCHAR* pwszName);
port::HMODULE LoadDllFromCgiDir(const WCHAR* pwszName);

// Unloads its module when it goes, on every path, unless kept loaded.
class ModuleHold {
 public:
  explicit ModuleHold(port::HMODULE module) : module_(module) {}
  ~ModuleHold() { Unload(); }
  ModuleHold(const ModuleHold&) = delete;
  ModuleHold& operator=(const ModuleHold&) = delete;

  port::HMODULE get() const { return module_; }
  explicit operator bool() const { return module_ != nullptr; }
  // Unloads now; the result is not looked at.
  void Unload() {
    if (module_ != nullptr) port::FreeLibrary(module_);
    module_ = nullptr;
  }
  // Leaves the module loaded for the rest of the process.
  void Keep() { module_ = nullptr; }
  // The entry point `name`, as its own type; null when missing.
  template <class Pfn>
  Pfn Entry(const char* name) const {
    return reinterpret_cast<Pfn>(port::GetProcAddress(module_, name));
  }

 private:
  port::HMODULE module_;
};

}  // namespace roster

#endif  // ROSTER_SUMMARY_HEALTH_LOAD_H_
