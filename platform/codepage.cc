// MultiByteToWideChar for the code pages this system meets: the ANSI code
// page (Windows-1252 here) and UTF-8.
#include <cstring>

#include "platform/port.h"
#include "platform/unicode.h"

namespace port {
namespace {

constexpr UINT kCodePageOem = 1;  // treated as the ANSI code page
constexpr DWORD kMbComposite = 0x2;
constexpr DWORD kMbUseGlyphChars = 0x4;
constexpr DWORD kMbErrInvalidChars = 0x8;

// Counts every unit; stores them while they fit.
class WideOut {
 public:
  WideOut(WCHAR* out, int capacity) : out_(out), capacity_(capacity) {}
  // False when the caller's buffer is full.
  bool Put(const char16_t* units, size_t n) {
    for (size_t k = 0; k < n; ++k) {
      if (capacity_ > 0) {
        if (count_ >= capacity_) return false;
        out_[count_] = units[k];
      }
      ++count_;
    }
    return true;
  }
  int count() const { return count_; }

 private:
  WCHAR* out_;
  int capacity_;
  int count_ = 0;
};

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* multiByte, int cbMultiByte,
                        WCHAR* wideChar, int cchWideChar) {
  if (multiByte == nullptr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && wideChar == nullptr)) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  const bool utf8 = codePage == kCodePageUtf8;
  if (!utf8 && codePage != kCodePageAnsi && codePage != kCodePageOem && codePage != kCodePage1252) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  // UTF-8 takes no flag but the error flag; the ANSI page takes all four.
  const DWORD allowed =
      utf8 ? kMbErrInvalidChars
           : (kMbPrecomposed | kMbComposite | kMbUseGlyphChars | kMbErrInvalidChars);
  if ((flags & ~allowed) != 0) {
    SetLastError(kErrorInvalidFlags);
    return 0;
  }
  const size_t n =
      cbMultiByte == -1 ? std::strlen(multiByte) + 1 : static_cast<size_t>(cbMultiByte);
  if (n > static_cast<size_t>(INT32_MAX)) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(multiByte);
  WideOut out(wideChar, cchWideChar);
  char16_t units[2];
  for (size_t i = 0; i < n;) {
    size_t count = 1;
    if (utf8) {
      bool bad = false;
      const char32_t cp = internal::NextUtf8(bytes, n, &i, &bad);
      if (bad && (flags & kMbErrInvalidChars) != 0) {
        SetLastError(kErrorNoUnicodeTranslation);
        return 0;
      }
      count = internal::EncodeUtf16(cp, units);
    } else {
      units[0] = internal::Cp1252ToUtf16(bytes[i++]);
    }
    if (!out.Put(units, count)) {
      SetLastError(kErrorInsufficientBuffer);
      return 0;
    }
  }
  return out.count();
}

}  // namespace port
