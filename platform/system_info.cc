// Native system information, and the stand-in for the system module
// "Kernel32.dll" through which callers look GetNativeSystemInfo up by name.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>

#include "platform/port.h"
#include "platform/kernel_module.h"

namespace port {
namespace {

struct Machine {
  const char* name;  // as uname reports it
  WORD architecture;
};

// Windows' PROCESSOR_ARCHITECTURE_* values for the kernels we may run on.
constexpr Machine kMachines[] = {
    {"x86_64", kProcessorArchitectureAmd64}, {"amd64", kProcessorArchitectureAmd64},
    {"i386", kProcessorArchitectureIntel},   {"i486", kProcessorArchitectureIntel},
    {"i586", kProcessorArchitectureIntel},   {"i686", kProcessorArchitectureIntel},
    {"ia64", kProcessorArchitectureIa64},    {"aarch64", kProcessorArchitectureArm64},
    {"arm64", kProcessorArchitectureArm64},
};

WORD KernelArchitecture() {
  utsname names{};
  if (uname(&names) != 0) return kProcessorArchitectureUnknown;
  if (std::strncmp(names.machine, "arm", 3) == 0 && std::strcmp(names.machine, "arm64") != 0) {
    return kProcessorArchitectureArm;
  }
  for (const Machine& m : kMachines) {
    if (std::strcmp(names.machine, m.name) == 0) return m.architecture;
  }
  return kProcessorArchitectureUnknown;
}

// What GetProcAddress hands out for the system module: the exported calling
// convention, as the system's own entry points have.
void ROSTER_CALL KernelGetNativeSystemInfo(SYSTEM_INFO* info) { GetNativeSystemInfo(info); }

struct KernelExport {
  const char* name;
  void* address;
};

const KernelExport kKernelExports[] = {
    {"GetNativeSystemInfo", reinterpret_cast<void*>(&KernelGetNativeSystemInfo)},
};

// The handle of the system module: the address of a private object, never a
// handle of a loaded file.
char g_kernelModule;

}  // namespace

// The kernel's own architecture, not the build's: a 32-bit process on a
// 64-bit kernel is told 9, as Windows tells a WOW64 process.
void GetNativeSystemInfo(SYSTEM_INFO* info) {
  info->wProcessorArchitecture = KernelArchitecture();
  info->wReserved = 0;
  const long page = sysconf(_SC_PAGESIZE);
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  info->dwNumberOfProcessors = processors > 0 ? static_cast<DWORD>(processors) : 1;
}

HMODULE GetModuleHandleW(const WCHAR* name) {
  static constexpr char kKernel[] = "kernel32.dll";
  if (name != nullptr) {
    size_t i = 0;
    for (; name[i] != 0 && i < sizeof kKernel - 1; ++i) {
      const WCHAR c = name[i];
      const WCHAR lower = (c >= u'A' && c <= u'Z') ? static_cast<WCHAR>(c - u'A' + u'a') : c;
      if (lower != static_cast<WCHAR>(kKernel[i])) break;
    }
    // "Kernel32" without its extension names the same module.
    if ((i == sizeof kKernel - 1 || i == sizeof kKernel - 5) && name[i] == 0) {
      return &g_kernelModule;
    }
  }
  SetLastError(kErrorModNotFound);
  return nullptr;
}

namespace internal {

bool IsKernelModule(HMODULE module) { return module == &g_kernelModule; }

void* KernelProcAddress(const char* name) {
  for (const KernelExport& e : kKernelExports) {
    if (std::strcmp(e.name, name) == 0) return e.address;
  }
  return nullptr;
}

}  // namespace internal
}  // namespace port
