// UTF-16 paths to the host's spelling: UTF-8, '/' for '\'.
#include <cstring>

#include "platform/port.h"
#include "platform/unicode.h"

namespace port {

// An unpaired surrogate has no UTF-8 form; it is refused rather than
// replaced, so that two different names never meet in one file.
bool ToHostPath(const WCHAR* path, char* out, size_t capacity) {
  if (path == nullptr || out == nullptr || capacity == 0) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  size_t n = 0;
  while (path[n] != 0) ++n;
  size_t k = 0;
  for (size_t i = 0; i < n;) {
    bool bad = false;
    char32_t cp = internal::NextUtf16(path, n, &i, &bad);
    if (bad) {
      out[0] = 0;
      SetLastError(kErrorInvalidName);
      return false;
    }
    if (cp == U'\\') cp = U'/';
    char units[4];
    const size_t m = internal::EncodeUtf8(cp, units);
    if (k + m >= capacity) {
      out[0] = 0;
      SetLastError(kErrorFilenameExcedRange);
      return false;
    }
    std::memcpy(out + k, units, m);
    k += m;
  }
  out[k] = 0;
  return true;
}

}  // namespace port
