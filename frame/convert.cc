#include "frame/convert.h"

#include "platform/port.h"

namespace roster {

int NarrowToWide(const char* src, WCHAR* dest, int capacity) {
  if (src == nullptr || dest == nullptr || capacity <= 0) return 0;
  dest[0] = 0;
  // The length needed first, so that a text too long for `dest` converts
  // nothing rather than a cut-off prefix.
  const int needed =
      port::MultiByteToWideChar(port::kCodePageAnsi, port::kMbPrecomposed, src, -1, nullptr, 0);
  if (needed <= 0 || needed > capacity) return 0;
  const int written =
      port::MultiByteToWideChar(port::kCodePageAnsi, port::kMbPrecomposed, src, -1, dest, capacity);
  if (written <= 0) {
    dest[0] = 0;
    return 0;
  }
  return written;
}

}  // namespace roster
