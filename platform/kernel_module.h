// Inside the platform layer: the stand-in for the system module
// "Kernel32.dll" (GetModuleHandleW), which GetProcAddress looks into.
#ifndef ROSTER_PLATFORM_KERNEL_MODULE_H_
#define ROSTER_PLATFORM_KERNEL_MODULE_H_

#include "platform/port.h"

namespace port::internal {

bool IsKernelModule(HMODULE module);
// The entry point of that name, or null.
void* KernelProcAddress(const char* name);

}  // namespace port::internal

#endif  // ROSTER_PLATFORM_KERNEL_MODULE_H_
