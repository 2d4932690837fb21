// Narrow-to-wide conversion in the system ANSI code page (precomposed
// characters), the whole string including its terminator.
#ifndef ROSTER_FRAME_CONVERT_H_
#define ROSTER_FRAME_CONVERT_H_

#include "roster/wintypes.h"

namespace roster {

// Converts the terminated string `src` into `dest`, which holds `capacity`
// UTF-16 units. Returns the units written, terminator included, or 0 when
// the conversion fails or would not fit (`dest` is then an empty string
// when it has room for one).
int NarrowToWide(const char* src, WCHAR* dest, int capacity);

}  // namespace roster

#endif  // ROSTER_FRAME_CONVERT_H_
