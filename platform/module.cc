// Modules: shared objects loaded by path with dlopen, or string resource
// files loaded as data. Every handle given out is in one table, so a handle
// that was never given out (or is already freed) is refused, not followed.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/coding.h"
#include "platform/fault.h"
#include "platform/host_path.h"
#include "platform/kernel_module.h"
#include "platform/port.h"
#include "platform/string_table.h"

namespace port {
namespace {

using internal::StringTable;

struct Module {
  int loads = 0;                       // code: dlopen calls not yet undone
  std::shared_ptr<StringTable> table;  // data: the strings; null for code
};

struct Modules {
  std::mutex mutex;
  std::unordered_map<void*, Module> live;
};

Modules& Table() {
  static Modules* modules = new Modules;  // never destroyed: used until exit
  return *modules;
}

#if defined(__x86_64__)
constexpr unsigned char kElfClass = ELFCLASS64;
constexpr uint16_t kElfMachine = EM_X86_64;
#elif defined(__i386__)
constexpr unsigned char kElfClass = ELFCLASS32;
constexpr uint16_t kElfMachine = EM_386;
#endif

// Why dlopen refused a file that exists: not an object of this machine
// (193), or one whose dependencies or symbols are missing (126).
DWORD LoadFailure(const char* hostPath) {
  const int fd = ::open(hostPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return (errno == ENOENT || errno == ENOTDIR) ? kErrorModNotFound : ErrorFromErrno(errno);
  }
  uint8_t ident[20] = {};
  const ssize_t n = ::read(fd, ident, sizeof ident);
  ::close(fd);
  if (n < static_cast<ssize_t>(sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
    return kErrorBadExeFormat;
  }
#if defined(__x86_64__) || defined(__i386__)
  const uint16_t machine = DecodeFixed16(ident + 18);
  if (ident[EI_CLASS] != kElfClass || machine != kElfMachine) return kErrorBadExeFormat;
#endif
  return kErrorModNotFound;
}

HMODULE LoadCode(const char* hostPath) {
  void* handle = ::dlopen(hostPath, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    SetLastError(LoadFailure(hostPath));
    return nullptr;
  }
  Modules& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  ++t.live[handle].loads;
  return handle;
}

HMODULE LoadData(const char* hostPath) {
  DWORD error = kErrorSuccess;
  std::shared_ptr<StringTable> table = StringTable::Load(hostPath, &error);
  if (!table) {
    SetLastError(error);
    return nullptr;
  }
  HMODULE handle = table.get();
  Modules& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.live[handle].table = std::move(table);
  return handle;
}

// Windows looks a name up among the module's own exports only; dlsym would
// also find it in the module's dependencies.
bool DefinedBy(void* handle, void* symbol) {
  link_map* map = nullptr;
  Dl_info info{};
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return true;
  if (::dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return true;
  return std::strcmp(info.dli_fname, map->l_name) == 0;
}

}  // namespace

HMODULE LoadLibraryExW(const WCHAR* path, HANDLE reserved, DWORD flags) {
  if (path == nullptr || reserved != nullptr ||
      (flags & ~(kLoadLibraryAsDataFile | kLoadWithAlteredSearchPath)) != 0) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  if (internal::FaultHit(Op::kLoadLibrary)) return nullptr;
  internal::HostPath host(path);
  if (!host.ok()) return nullptr;
  try {
    return (flags & kLoadLibraryAsDataFile) != 0 ? LoadData(host.c_str()) : LoadCode(host.c_str());
  } catch (const std::bad_alloc&) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
}

// A module loaded as data has no code to look into: invalid handle (6).
void* GetProcAddress(HMODULE module, const char* name) {
  if (internal::FaultHit(Op::kGetProcAddress)) return nullptr;
  if (internal::IsKernelModule(module)) {
    void* entry =
        reinterpret_cast<uintptr_t>(name) <= 0xFFFF ? nullptr : internal::KernelProcAddress(name);
    if (entry == nullptr) SetLastError(kErrorProcNotFound);
    return entry;
  }
  bool code = false;
  {
    Modules& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.live.find(module);
    code = it != t.live.end() && !it->second.table;
  }
  if (!code) {
    SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
  // Small values are ordinals on Windows; there are none here.
  if (reinterpret_cast<uintptr_t>(name) <= 0xFFFF) {
    SetLastError(kErrorProcNotFound);
    return nullptr;
  }
  ::dlerror();
  void* symbol = ::dlsym(module, name);
  if (symbol == nullptr || !DefinedBy(module, symbol)) {
    SetLastError(kErrorProcNotFound);
    return nullptr;
  }
  return symbol;
}

BOOL FreeLibrary(HMODULE module) {
  bool code = false;
  {
    Modules& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.live.find(module);
    if (it == t.live.end()) {
      SetLastError(kErrorInvalidHandle);
      return 0;
    }
    code = !it->second.table;
    if (!code || --it->second.loads == 0) t.live.erase(it);
  }
  // Outside the lock: a destructor that runs here may use this table.
  if (code && ::dlclose(module) != 0) {
    SetLastError(kErrorGenFailure);
    return 0;
  }
  if (internal::FaultHit(Op::kFreeLibrary)) return 0;
  return 1;
}

// A missing id leaves an empty string in the buffer, as Windows does; an
// empty string counts as missing, as in Windows string tables. cchBuffer 0
// (a read-only pointer into the module on Windows) is refused.
int LoadStringW(HMODULE module, UINT id, WCHAR* buffer, int cchBuffer) {
  std::shared_ptr<StringTable> table;
  bool known = false;
  {
    Modules& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.live.find(module);
    known = it != t.live.end();
    if (known) table = it->second.table;
  }
  if (!known) {
    SetLastError(kErrorInvalidHandle);
    return 0;
  }
  if (buffer == nullptr || cchBuffer <= 0) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  if (!table) {
    buffer[0] = 0;
    SetLastError(kErrorResourceDataNotFound);  // an ELF object has no string resources
    return 0;
  }
  const std::u16string* text = table->Find(id);
  if (text == nullptr) {
    buffer[0] = 0;
    SetLastError(kErrorResourceNameNotFound);
    return 0;
  }
  const size_t room = static_cast<size_t>(cchBuffer) - 1;
  const size_t n = text->size() < room ? text->size() : room;
  std::memcpy(buffer, text->data(), n * sizeof(WCHAR));
  buffer[n] = 0;
  if (text->empty()) SetLastError(kErrorResourceNameNotFound);
  return static_cast<int>(n);
}

}  // namespace port
