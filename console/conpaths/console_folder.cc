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

// Equal when both are unset or both read the same.
bool SameValue(const char* value, bool had, const std::string& before) {
  return value == nullptr ? !had : had && before == value;
}

// A summary asks for the configuration folder once per client: the path is
// built again only when the variables it comes from read differently.
struct Memo {
  const FolderDef* folder = nullptr;
  bool hadOwn = false;
  bool hadRoot = false;
  std::string own;
  std::string root;
  std::u16string path;
};

thread_local Memo t_memo;

// A folder set by its own variable stands on its own: the root need not be
// configured for it. Values are used as given (a relative path stays
// relative to the working folder). False with the last error set.
bool BuildPath(const FolderDef& folder, const char* own, const char* root, std::u16string* path) {
  if (own != nullptr) {
    if (!AppendUtf16(own, path)) return false;
  } else {
    if (root == nullptr) {
      port::SetLastError(port::kErrorEnvvarNotFound);
      return false;
    }
    if (!AppendUtf16(root, path)) return false;
    EnsureSeparator(path);
    for (const char* p = folder.subFolder; *p != '\0'; ++p)
      path->push_back(static_cast<char16_t>(*p));
  }
  EnsureSeparator(path);
  return true;
}

const std::u16string* FolderPath(const FolderDef& folder) {
  const char* own = folder.overrideVar != nullptr ? NonEmptyEnv(folder.overrideVar) : nullptr;
  const char* root = own == nullptr ? NonEmptyEnv(kRootVar) : nullptr;
  Memo& memo = t_memo;
  if (memo.folder == &folder && SameValue(own, memo.hadOwn, memo.own) &&
      SameValue(root, memo.hadRoot, memo.root)) {
    return &memo.path;
  }
  memo.folder = nullptr;
  memo.path.clear();
  if (!BuildPath(folder, own, root, &memo.path)) return nullptr;
  memo.hadOwn = own != nullptr;
  memo.own = own != nullptr ? own : "";
  memo.hadRoot = root != nullptr;
  memo.root = root != nullptr ? root : "";
  memo.folder = &folder;
  return &memo.path;
}

}  // namespace

BOOLEAN ResolveFolder(const FolderDef& folder, WCHAR* buffer, DWORD size) {
  if (buffer == nullptr) {
    port::SetLastError(port::kErrorInvalidParameter);
    return 0;
  }
  const std::u16string* path = FolderPath(folder);
  if (path == nullptr) return 0;
  const uint64_t bytes = (static_cast<uint64_t>(path->size()) + 1) * sizeof(WCHAR);
  if (bytes > size) {
    port::SetLastError(port::kErrorInsufficientBuffer);
    return 0;
  }
  std::memcpy(buffer, path->c_str(), static_cast<size_t>(bytes));
  return 1;
}

}  // namespace conpaths
