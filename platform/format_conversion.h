// Inside the platform layer: one conversion of a Windows-style format,
// "%[flags][width][.precision][length]type", read from narrow or wide text.
#ifndef ROSTER_PLATFORM_FORMAT_CONVERSION_H_
#define ROSTER_PLATFORM_FORMAT_CONVERSION_H_

#include <cstdarg>
#include <climits>

namespace port::internal {

enum class Length {
  kDefault,
  kChar,      // hh
  kShort,     // h
  kLong,      // l, and I32: 32 bits as on Windows
  kWide,      // w: a UTF-16 character or string
  kLongLong,  // ll, I64, j
  kSize,      // z, I: pointer-sized
  kPtrdiff,   // t
};

struct Conversion {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alt = false;
  bool zero = false;
  bool hasWidth = false;
  int width = 0;
  int precision = -1;  // -1: none given
  Length length = Length::kDefault;
  char type = 0;
};

// Reads a decimal number; false when it would pass INT_MAX.
template <typename CharT>
bool ReadNumber(const CharT** p, int* value) {
  long long v = 0;
  while (**p >= '0' && **p <= '9') {
    v = v * 10 + (**p - '0');
    if (v > INT_MAX) return false;
    ++*p;
  }
  *value = static_cast<int>(v);
  return true;
}

// Parses the conversion that follows a '%' at *p and leaves *p behind it.
// A '*' width or precision is taken from `args`. False when it is malformed.
template <typename CharT>
bool ParseConversion(const CharT** p, va_list* args, Conversion* conv) {
  for (;; ++*p) {
    const CharT c = **p;
    if (c == '-') {
      conv->left = true;
    } else if (c == '+') {
      conv->plus = true;
    } else if (c == ' ') {
      conv->space = true;
    } else if (c == '#') {
      conv->alt = true;
    } else if (c == '0') {
      conv->zero = true;
    } else {
      break;
    }
  }
  if (**p == '*') {
    ++*p;
    int w = va_arg(*args, int);
    if (w < 0) {
      if (w == INT_MIN) return false;
      conv->left = true;
      w = -w;
    }
    conv->width = w;
    conv->hasWidth = true;
  } else if (**p >= '1' && **p <= '9') {
    if (!ReadNumber(p, &conv->width)) return false;
    conv->hasWidth = true;
  }
  if (**p == '.') {
    ++*p;
    if (**p == '*') {
      ++*p;
      const int prec = va_arg(*args, int);
      conv->precision = prec < 0 ? -1 : prec;
    } else if (!ReadNumber(p, &conv->precision)) {
      return false;
    }
  }
  switch (**p) {
    case 'h':
      ++*p;
      conv->length = Length::kShort;
      if (**p == 'h') {
        ++*p;
        conv->length = Length::kChar;
      }
      break;
    case 'l':
      ++*p;
      conv->length = Length::kLong;
      if (**p == 'l') {
        ++*p;
        conv->length = Length::kLongLong;
      }
      break;
    case 'w':
      ++*p;
      conv->length = Length::kWide;
      break;
    case 'j':
      ++*p;
      conv->length = Length::kLongLong;
      break;
    case 'z':
      ++*p;
      conv->length = Length::kSize;
      break;
    case 't':
      ++*p;
      conv->length = Length::kPtrdiff;
      break;
    case 'I':
      ++*p;
      if ((*p)[0] == '6' && (*p)[1] == '4') {
        *p += 2;
        conv->length = Length::kLongLong;
      } else if ((*p)[0] == '3' && (*p)[1] == '2') {
        *p += 2;
        conv->length = Length::kLong;
      } else {
        conv->length = Length::kSize;
      }
      break;
    default:
      break;
  }
  const CharT type = **p;
  if (type <= 0 || type > 0x7E) return false;  // also the end of the format
  ++*p;
  conv->type = static_cast<char>(type);
  return true;
}

}  // namespace port::internal

#endif  // ROSTER_PLATFORM_FORMAT_CONVERSION_H_
