// netenum.dll: the network enumerator's answer to the console, read from
// the list that the console's enumeration leaves in the configuration
// folder. No network is scanned here.
#include <new>
#include <string>

#include "console/netenum/machine_list.h"
#include "outside/conpaths.h"
#include "platform/port.h"

namespace {

constexpr DWORD kFolderCch = 1024;

BOOLEAN Fail(DWORD error) {
  port::SetLastError(error);
  return 0;
}

}  // namespace

using namespace netenum;

extern "C" ROSTER_EXPORT BOOLEAN ROSTER_CALL GetUnprotectedMachines(UNPROTECTEDINFO* pInfo) {
  if (pInfo == nullptr) return Fail(port::kErrorInvalidParameter);
  try {
    WCHAR folder[kFolderCch] = {};
    if (!GetAdmnConConfigDir(folder, sizeof folder)) return 0;
    std::u16string path = folder;
    path += u"" NETENUM_FILE_NAME;
    const int fd = port::Open(path.c_str(), port::kOpenReadOnly | port::kOpenBinary);
    if (fd < 0) {
      // No enumeration has run yet: no machine found.
      if (port::GetLastError() == port::kErrorFileNotFound) {
        *pInfo = UNPROTECTEDINFO{};
        return 1;
      }
      return 0;
    }
    std::string content;
    char chunk[4096];
    DWORD error = 0;
    for (;;) {
      const int n = port::Read(fd, chunk, sizeof chunk);
      if (n < 0) error = port::GetLastError();
      if (n <= 0) break;
      content.append(chunk, static_cast<size_t>(n));
      if (content.size() > kMaxListBytes) {
        error = kErrorInvalidData;
        break;
      }
    }
    port::Close(fd);
    if (error != 0) return Fail(error);
    if (!CountMachineList(content, pInfo)) return Fail(kErrorInvalidData);
    return 1;
  } catch (const std::bad_alloc&) {
    return Fail(port::kErrorNotEnoughMemory);
  }
}
