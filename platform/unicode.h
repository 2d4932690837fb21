// Inside the platform layer: UTF-8, UTF-16 and Windows-1252 one character
// at a time.
#ifndef ROSTER_PLATFORM_UNICODE_H_
#define ROSTER_PLATFORM_UNICODE_H_

#include <cstddef>
#include <cstdint>

namespace port::internal {

inline constexpr char32_t kReplacementChar = 0xFFFD;

inline bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The code point at s[*i] of a UTF-16 text of n units; advances *i. An
// unpaired surrogate gives kReplacementChar and sets *bad.
char32_t NextUtf16(const char16_t* s, size_t n, size_t* i, bool* bad);

// The code point at s[*i] of n bytes of UTF-8; advances *i. An ill-formed
// sequence gives kReplacementChar for its maximal subpart and sets *bad.
char32_t NextUtf8(const unsigned char* s, size_t n, size_t* i, bool* bad);

// Write one code point; return the units written (UTF-8: 1-4, UTF-16: 1-2).
size_t EncodeUtf8(char32_t cp, char* out);
size_t EncodeUtf16(char32_t cp, char16_t* out);

// Windows-1252 byte to UTF-16; the five bytes the code page leaves
// undefined map to the C1 control of the same value, as Windows does.
char16_t Cp1252ToUtf16(unsigned char byte);

}  // namespace port::internal

#endif  // ROSTER_PLATFORM_UNICODE_H_
