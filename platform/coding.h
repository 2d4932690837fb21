// Little-endian fixed-width encoding, independent of the host's byte order.
// Header-only so that programs under tools/ use it without the library.
#ifndef ROSTER_PLATFORM_CODING_H_
#define ROSTER_PLATFORM_CODING_H_

#include <cstddef>
#include <cstdint>

namespace port {

inline void EncodeFixed16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void EncodeFixed32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint16_t DecodeFixed16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t DecodeFixed32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Little-endian integers of 1 to 8 bytes.
inline uint64_t DecodeFixedWidth(const uint8_t* p, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i-- > 0;) value = (value << 8) | p[i];
  return value;
}
inline void EncodeFixedWidth(uint8_t* p, size_t width, uint64_t value) {
  for (size_t i = 0; i < width; ++i, value >>= 8) p[i] = static_cast<uint8_t>(value);
}

}  // namespace port

#endif  // ROSTER_PLATFORM_CODING_H_
