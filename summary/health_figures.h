// The arithmetic of the health summary's figures.
#ifndef ROSTER_SUMMARY_HEALTH_FIGURES_H_
#define ROSTER_SUMMARY_HEALTH_FIGURES_H_

#include <cstdint>

#include "roster/wintypes.h"

namespace roster {

inline constexpr BYTE kPercentCeiling = 0xFF;
inline constexpr WORD kWordCountCeiling = 0xFFFF;

// count / base * 100 in double precision, truncated toward zero. A count
// above its base may give more than a byte holds: 255 from 255 % up, never
// the low 8 bits (300 % would read as 44). A base of 0 (the managed plus
// unmanaged machines can wrap to it) gives 0: no share of nothing.
inline BYTE Percent(DWORD count, DWORD base) {
  if (base == 0) return 0;
  // Each step rounded to a double, also where the x87 unit (i386) would
  // keep more bits: 51 of 20 is 254 everywhere.
  volatile double quotient = static_cast<double>(count) / static_cast<double>(base);
  volatile double percent = quotient * 100.0;
  if (percent >= kPercentCeiling) return kPercentCeiling;
  return static_cast<BYTE>(percent);
}

// One more in a 16-bit count that stops at its ceiling rather than wrap.
inline WORD CountOneMore(WORD count) {
  return count == kWordCountCeiling ? count : static_cast<WORD>(count + 1);
}

}  // namespace roster

#endif  // ROSTER_SUMMARY_HEALTH_FIGURES_H_
