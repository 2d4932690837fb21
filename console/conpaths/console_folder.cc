#include "console/conpaths/console_folder.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/port.h"

namespace conpaths {

namespace {

const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// UTF-8 from the environment to UTF-16. False with the last error set.
bool AppendUtf16(const char* utf8, std::u16string* out) {
  int needed = port::MultiByteToWideChar(port::kCodePageUtf8, 0, utf8, -1, nullptr, 0);
  if (needed <= 0) return false;
  size_t start = out->size();
  out->resize(start + static_cast<size_t>(needed));
  int written =
      port::MultiByteToWideChar(port::kCodePageUtf8, 0, utf8, -1, out->data() + start, needed);
  if (written <= 0) return false;
  out->resize(start + static_cast<size_t>(written) - 1);  // drop the terminator
  return true;
}

bool EndsWithSeparator(const std::u16string& path) {
  return !path.empty() && (path.back() == u'/' || path.back() == u'\\');
}

void EnsureSeparator(std::u16string* path) {
  if (!EndsWithSeparator(*path)) path->push_back(u'/');
}

}  // namespace

// A folder set by its own variable stands on its own: the root need not be
// configured for it. Values are used as given (a relative path stays
// relative to the working folder).
BOOLEAN ResolveFolder(const FolderDef& folder, WCHAR* buffer, DWORD size) {
  if (buffer == nullptr) {
    port::SetLastError(port::kErrorInvalidParameter);
    return 0;
  }
  std::u16string path;
  const char* own = folder.overrideVar != nullptr ? NonEmptyEnv(folder.overrideVar) : nullptr;
  if (own != nullptr) {
    if (!AppendUtf16(own, &path)) return 0;
  } else {
    const char* root = NonEmptyEnv(kRootVar);
    if (root == nullptr) {
      port::SetLastError(port::kErrorEnvvarNotFound);
      return 0;
    }
    if (!AppendUtf16(root, &path)) return 0;
    EnsureSeparator(&path);
    for (const char* p = folder.subFolder; *p != '\0'; ++p)
      path.push_back(static_cast<char16_t>(*p));
  }
  EnsureSeparator(&path);
  const uint64_t bytes = (static_cast<uint64_t>(path.size()) + 1) * sizeof(WCHAR);
  if (bytes > size) {
    port::SetLastError(port::kErrorInsufficientBuffer);
    return 0;
  }
  std::memcpy(buffer, path.c_str(), static_cast<size_t>(bytes));
  return 1;
}

}  // namespace conpaths
