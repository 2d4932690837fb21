// Formatting with Windows printf conventions, narrow and wide. Every
// conversion is done here: glibc would read %lu as 64 bits and %ls as
// wchar_t. Only a floating conversion goes to snprintf, as one rebuilt conversion.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/format_conversion.h"
#include "platform/port.h"
#include "platform/unicode.h"

namespace port {
namespace {

using internal::Conversion;
using internal::Length;

// Counts every unit, stores at most capacity - 1 of them. A character's
// units go in whole or not at all, and once one does not fit nothing after
// it does: a cut never splits a UTF-8 sequence or a surrogate pair.
template <typename CharT>
class Writer {
 public:
  Writer(CharT* out, size_t capacity) : out_(out), capacity_(capacity) {}

  void Put(CharT c) { Put(&c, 1); }
  void Put(const CharT* units, size_t n) {
    if (!full_ && written_ + n < capacity_) {
      for (size_t k = 0; k < n; ++k) out_[written_++] = units[k];
    } else {
      full_ = true;
    }
    length_ += n;
  }
  void PutAscii(const char* text, size_t n) {
    for (size_t k = 0; k < n; ++k) Put(static_cast<CharT>(static_cast<unsigned char>(text[k])));
  }
  // A width of 2000000000 must not take 2000000000 steps.
  void Repeat(CharT c, uint64_t n) {
    while (n > 0 && !full_ && written_ + 1 < capacity_) {
      out_[written_++] = c;
      ++length_;
      --n;
    }
    if (n > 0) full_ = true;
    length_ += n;
  }
  int Finish() {
    if (capacity_ > 0) out_[written_] = 0;
    return length_ > static_cast<uint64_t>(INT32_MAX) ? -1 : static_cast<int>(length_);
  }
  int Fail() {
    if (capacity_ > 0) out_[0] = 0;
    return -1;
  }

 private:
  CharT* out_;
  uint64_t capacity_;
  uint64_t length_ = 0;
  uint64_t written_ = 0;
  bool full_ = false;
};

// The units of the character at `s` (terminated): a UTF-8 lead byte with the
// continuation bytes it announces, when they are all there; a surrogate
// pair. Anything else is one unit on its own.
size_t CharacterUnits(const char* s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  const size_t n = lead >= 0xF5 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

size_t CharacterUnits(const char16_t* s) {
  return internal::IsHighSurrogate(s[0]) && internal::IsLowSurrogate(s[1]) ? 2 : 1;
}

// One character of a string argument in the output's encoding.
template <typename CharT>
struct Piece {
  CharT units[4];
  size_t n = 0;
};

// Narrow text into narrow output: bytes as they are, a UTF-8 sequence
// kept together.
void NextPiece(const char* s, size_t* i, Piece<char>* piece) {
  piece->n = CharacterUnits(s + *i);
  for (size_t k = 0; k < piece->n; ++k) piece->units[k] = s[(*i)++];
}

// Narrow text into wide output: read as Windows-1252.
void NextPiece(const char* s, size_t* i, Piece<char16_t>* piece) {
  piece->units[0] = internal::Cp1252ToUtf16(static_cast<unsigned char>(s[(*i)++]));
  piece->n = 1;
}

// UTF-16 into narrow output: UTF-8, a lone surrogate as U+FFFD.
void NextPiece(const char16_t* s, size_t* i, Piece<char>* piece) {
  bool bad = false;
  // A pair needs two units; s is terminated, so s[*i + 1] can be read.
  const char32_t cp = internal::NextUtf16(s, *i + 2, i, &bad);
  piece->n = internal::EncodeUtf8(cp, piece->units);
}

// UTF-16 into wide output: units as they are, a pair kept together.
void NextPiece(const char16_t* s, size_t* i, Piece<char16_t>* piece) {
  piece->n = CharacterUnits(s + *i);
  for (size_t k = 0; k < piece->n; ++k) piece->units[k] = s[(*i)++];
}

// The units a string argument takes, or writes them. The precision bounds
// the output units and never splits a character.
template <typename CharT, typename SrcT>
uint64_t EmitString(const SrcT* s, int precision, Writer<CharT>* w) {
  uint64_t total = 0;
  Piece<CharT> piece;
  for (size_t i = 0; s[i] != 0;) {
    NextPiece(s, &i, &piece);
    if (precision >= 0 && total + piece.n > static_cast<uint64_t>(precision)) break;
    total += piece.n;
    if (w != nullptr) w->Put(piece.units, piece.n);
  }
  return total;
}

// Windows pads with '0' for every conversion when the 0 flag is given.
template <typename CharT>
void PadBefore(const Conversion& conv, uint64_t length, Writer<CharT>* w) {
  if (conv.left || !conv.hasWidth || length >= static_cast<uint64_t>(conv.width)) return;
  w->Repeat(conv.zero ? CharT('0') : CharT(' '), conv.width - length);
}

template <typename CharT>
void PadAfter(const Conversion& conv, uint64_t length, Writer<CharT>* w) {
  if (!conv.left || !conv.hasWidth || length >= static_cast<uint64_t>(conv.width)) return;
  w->Repeat(CharT(' '), conv.width - length);
}

constexpr char kNull[] = "(null)";
constexpr char16_t kNullWide[] = u"(null)";

template <typename CharT, typename SrcT>
void PutString(const Conversion& conv, const SrcT* s, Writer<CharT>* w) {
  const uint64_t length = EmitString<CharT, SrcT>(s, conv.precision, nullptr);
  PadBefore(conv, length, w);
  EmitString<CharT, SrcT>(s, conv.precision, w);
  PadAfter(conv, length, w);
}

template <typename CharT>
void PutPiece(const Conversion& conv, const Piece<CharT>& piece, Writer<CharT>* w) {
  PadBefore(conv, piece.n, w);
  w->Put(piece.units, piece.n);
  PadAfter(conv, piece.n, w);
}

// A character argument: 8-bit or one UTF-16 unit, promoted to int.
Piece<char> CharPiece(bool wide, int value) {
  Piece<char> piece;
  if (!wide) {
    piece.units[0] = static_cast<char>(value);
    piece.n = 1;
  } else {
    piece.n = internal::EncodeUtf8(static_cast<char16_t>(value), piece.units);
  }
  return piece;
}

Piece<char16_t> CharPieceWide(bool wide, int value) {
  Piece<char16_t> piece;
  piece.units[0] = wide ? static_cast<char16_t>(value)
                        : internal::Cp1252ToUtf16(static_cast<unsigned char>(value));
  piece.n = 1;
  return piece;
}

// Whether a %c or %s takes a UTF-16 argument: h forces 8-bit, l and w force
// UTF-16, otherwise the case of the type letter and the format's width
// decide (%s matches the format, %S is the other kind).
bool WideArgument(const Conversion& conv, bool wideFormat, bool upper) {
  if (conv.length == Length::kShort) return false;
  if (conv.length == Length::kLong || conv.length == Length::kWide) return true;
  return wideFormat != upper;
}

bool StringLengthOk(Length length) {
  return length == Length::kDefault || length == Length::kShort || length == Length::kLong ||
         length == Length::kWide;
}

uint64_t ReadUnsigned(Length length, va_list* args) {
  switch (length) {
    case Length::kChar:
      return static_cast<unsigned char>(va_arg(*args, unsigned));
    case Length::kShort:
      return static_cast<unsigned short>(va_arg(*args, unsigned));
    case Length::kLongLong:
      return va_arg(*args, unsigned long long);
    case Length::kSize:
      return va_arg(*args, size_t);
    case Length::kPtrdiff:
      return static_cast<uintptr_t>(va_arg(*args, ptrdiff_t));
    default:
      return va_arg(*args, unsigned);
  }
}

int64_t ReadSigned(Length length, va_list* args) {
  switch (length) {
    case Length::kChar:
      return static_cast<signed char>(va_arg(*args, int));
    case Length::kShort:
      return static_cast<short>(va_arg(*args, int));
    case Length::kLongLong:
      return va_arg(*args, long long);
    case Length::kSize:
      return static_cast<intptr_t>(va_arg(*args, size_t));
    case Length::kPtrdiff:
      return va_arg(*args, ptrdiff_t);
    default:
      return va_arg(*args, int);
  }
}

// An integer conversion with C's rules for flags, width and precision.
template <typename CharT>
bool PutInteger(const Conversion& conv, va_list* args, Writer<CharT>* w) {
  if (conv.length == Length::kWide) return false;
  const char type = conv.type;
  const bool isSigned = type == 'd' || type == 'i';
  char prefix[3] = {};
  size_t prefixLength = 0;
  uint64_t magnitude = 0;
  if (isSigned) {
    const int64_t v = ReadSigned(conv.length, args);
    magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    if (v < 0) {
      prefix[prefixLength++] = '-';
    } else if (conv.plus) {
      prefix[prefixLength++] = '+';
    } else if (conv.space) {
      prefix[prefixLength++] = ' ';
    }
  } else {
    magnitude = ReadUnsigned(conv.length, args);
  }
  const unsigned base = type == 'o' ? 8 : (type == 'x' || type == 'X') ? 16 : 10;
  const char* digitSet = type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[24];
  size_t n = 0;
  for (uint64_t v = magnitude; v != 0; v /= base) digits[n++] = digitSet[v % base];
  if (n == 0 && conv.precision != 0) digits[n++] = '0';
  uint64_t zeros = conv.precision > 0 && static_cast<uint64_t>(conv.precision) > n
                       ? static_cast<uint64_t>(conv.precision) - n
                       : 0;
  if (conv.alt && base == 16 && magnitude != 0) {
    prefix[prefixLength++] = '0';
    prefix[prefixLength++] = type;
  }
  if (conv.alt && base == 8 && zeros == 0 && (n == 0 || digits[n - 1] != '0')) zeros = 1;
  uint64_t length = prefixLength + zeros + n;
  // The 0 flag pads between the sign or prefix and the digits, unless a
  // precision or left adjustment is given.
  if (conv.zero && !conv.left && conv.precision < 0 && conv.hasWidth &&
      length < static_cast<uint64_t>(conv.width)) {
    zeros += conv.width - length;
    length = conv.width;
  }
  if (!conv.left && conv.hasWidth && length < static_cast<uint64_t>(conv.width)) {
    w->Repeat(CharT(' '), conv.width - length);
  }
  w->PutAscii(prefix, prefixLength);
  w->Repeat(CharT('0'), zeros);
  while (n > 0) w->Put(static_cast<CharT>(digits[--n]));
  PadAfter(conv, length, w);
  return true;
}

// %p: the address in upper-case hexadecimal, all digits of a pointer.
template <typename CharT>
bool PutPointer(const Conversion& conv, va_list* args, Writer<CharT>* w) {
  if (conv.length != Length::kDefault) return false;
  const auto v = reinterpret_cast<uintptr_t>(va_arg(*args, void*));
  constexpr size_t kDigits = sizeof(void*) * 2;
  char digits[kDigits];
  for (size_t k = 0; k < kDigits; ++k) {
    digits[k] = "0123456789ABCDEF"[(v >> (4 * (kDigits - 1 - k))) & 0xF];
  }
  Conversion padding = conv;
  padding.zero = false;
  PadBefore(padding, kDigits, w);
  w->PutAscii(digits, kDigits);
  PadAfter(padding, kDigits, w);
  return true;
}

// A floating conversion: the one place snprintf is used, with a conversion rebuilt
// from the parts read here.
template <typename CharT>
bool PutFloat(const Conversion& conv, va_list* args, Writer<CharT>* w) {
  if (conv.length != Length::kDefault && conv.length != Length::kLong) return false;
  const double value = va_arg(*args, double);
  char format[48];
  size_t k = 0;
  format[k++] = '%';
  if (conv.left) format[k++] = '-';
  if (conv.plus) format[k++] = '+';
  if (conv.space) format[k++] = ' ';
  if (conv.alt) format[k++] = '#';
  if (conv.zero) format[k++] = '0';
  int used = 0;
  if (conv.hasWidth) used = std::snprintf(format + k, sizeof format - k, "%d", conv.width);
  k += static_cast<size_t>(used);
  if (conv.precision >= 0) {
    used = std::snprintf(format + k, sizeof format - k, ".%d", conv.precision);
    k += static_cast<size_t>(used);
  }
  format[k++] = conv.type;
  format[k] = 0;
  char local[128];
  const int n = std::snprintf(local, sizeof local, format, value);
  if (n < 0) return false;
  if (static_cast<size_t>(n) < sizeof local) {
    w->PutAscii(local, static_cast<size_t>(n));
    return true;
  }
  std::unique_ptr<char[]> big(new (std::nothrow) char[static_cast<size_t>(n) + 1]);
  if (!big) return false;
  std::snprintf(big.get(), static_cast<size_t>(n) + 1, format, value);
  w->PutAscii(big.get(), static_cast<size_t>(n));
  return true;
}

template <typename CharT>
bool Convert(const Conversion& conv, va_list* args, Writer<CharT>* w) {
  constexpr bool kWideFormat = sizeof(CharT) == 2;
  switch (conv.type) {
    case '%':
      w->Put(CharT('%'));
      return true;
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      return PutInteger(conv, args, w);
    case 'p':
      return PutPointer(conv, args, w);
    case 'c':
    case 'C': {
      if (!StringLengthOk(conv.length)) return false;
      const bool wide = WideArgument(conv, kWideFormat, conv.type == 'C');
      const int value = va_arg(*args, int);
      if constexpr (kWideFormat) {
        PutPiece(conv, CharPieceWide(wide, value), w);
      } else {
        PutPiece(conv, CharPiece(wide, value), w);
      }
      return true;
    }
    case 's':
    case 'S': {
      if (!StringLengthOk(conv.length)) return false;
      if (WideArgument(conv, kWideFormat, conv.type == 'S')) {
        const auto* s = va_arg(*args, const char16_t*);
        PutString<CharT, char16_t>(conv, s != nullptr ? s : kNullWide, w);
      } else {
        const auto* s = va_arg(*args, const char*);
        PutString<CharT, char>(conv, s != nullptr ? s : kNull, w);
      }
      return true;
    }
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      return PutFloat(conv, args, w);
    default:
      return false;  // %n among them: never write through an argument
  }
}

template <typename CharT>
int Format(CharT* out, size_t capacity, const CharT* format, va_list* args) {
  Writer<CharT> w(out, out != nullptr ? capacity : 0);
  if (format == nullptr) return w.Fail();
  for (const CharT* p = format; *p != 0;) {
    if (*p != '%') {
      const size_t n = CharacterUnits(p);
      w.Put(p, n);
      p += n;
      continue;
    }
    ++p;
    Conversion conv;
    if (!internal::ParseConversion(&p, args, &conv) || !Convert(conv, args, &w)) return w.Fail();
  }
  return w.Finish();
}

}  // namespace

int FormatV(char* out, size_t capacity, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = Format<char>(out, capacity, format, &copy);
  va_end(copy);
  return n;
}

int FormatV(WCHAR* out, size_t capacity, const WCHAR* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = Format<char16_t>(out, capacity, format, &copy);
  va_end(copy);
  return n;
}

}  // namespace port
