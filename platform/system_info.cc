#include <unistd.h>

#include "platform/port.h"

namespace port {

void GetNativeSystemInfo(SYSTEM_INFO* info) {
#if defined(__x86_64__)
  info->wProcessorArchitecture = kProcessorArchitectureAmd64;
#elif defined(__i386__)
  info->wProcessorArchitecture = kProcessorArchitectureIntel;
#else
  info->wProcessorArchitecture = 0xFFFF;  // Windows' "unknown architecture"
#endif
  info->wReserved = 0;
  const long page = sysconf(_SC_PAGESIZE);
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  info->dwNumberOfProcessors = processors > 0 ? static_cast<DWORD>(processors) : 1;
}

}  // namespace port
