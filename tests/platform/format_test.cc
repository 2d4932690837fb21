/*
 * Checks port::FormatV, a printf-style formatter with Windows conventions, for 8-bit and UTF-16
 * output. Small variadic helpers pack their arguments into a va_list, call FormatV on a local
 * buffer and hand back the text, the returned length or both. The tests go from single conversions
 * to output that is cut short and formats that must be refused. Throughout, the returned number is
 * the length of the whole text, whether or not it fitted, and -1 stands for a refused format.
 */
#include <cstdarg>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "platform/port.h"
#include "tests/util/testutil.h"

namespace {

// Keeps text and return value apart, because a cut result has an n larger than text.size().
struct Narrow {
  int n;
  std::string text;
};

// For cut or failing output, with capacity at most 256. The '#' fill makes a byte FormatV did not
// write show up in the text instead of passing for an early terminator. At capacity 0 nothing may
// be written, so the buffer is not read.
Narrow F(size_t capacity, const char* format, ...) {
  char out[256];
  std::fill(std::begin(out), std::end(out), '#');
  va_list args;
  va_start(args, format);
  const int n = port::FormatV(out, capacity, format, args);
  va_end(args);
  return {n, capacity > 0 ? std::string(out) : std::string()};
}

// For output that fits in 256 bytes with its terminator. The size comparison also ties each
// returned length to the text really written.
std::string F(const char* format, ...) {
  char out[256];
  va_list args;
  va_start(args, format);
  const int n = port::FormatV(out, sizeof out, format, args);
  va_end(args);
  EXPECT_GE(n, 0) << format;
  EXPECT_EQ(static_cast<size_t>(n), std::string(out).size()) << format;
  return out;
}

// The length alone, with no buffer at all.
int Needed(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = port::FormatV(static_cast<char*>(nullptr), 0, format, args);
  va_end(args);
  return n;
}

// The capacity counts WCHARs, not bytes, includes the terminator and must not exceed 64.
std::u16string WideCut(size_t capacity, int* n, const char16_t* format, ...) {
  WCHAR out[64];
  va_list args;
  va_start(args, format);
  *n = port::FormatV(out, capacity, format, args);
  va_end(args);
  return out;
}

std::u16string W(const char16_t* format, ...) {
  WCHAR out[256];
  va_list args;
  va_start(args, format);
  const int n = port::FormatV(out, 256, format, args);
  va_end(args);
  EXPECT_GE(n, 0);
  EXPECT_EQ(static_cast<size_t>(n), std::u16string(out).size());
  return out;
}

TEST(FormatTest, LongIs32Bits) {
  const DWORD code = 0xFFFFFFFFu;
  EXPECT_EQ(F("(%u)", code), "(4294967295)");
  EXPECT_EQ(F("(%lu)", code), "(4294967295)");
  // The argument after a %lu is read from where a 32-bit value ends.
  EXPECT_EQ(F("%lu %s %lu", DWORD{7}, "next", DWORD{8}), "7 next 8");
  // The %d behind %ld would come out wrong if %ld consumed more than a 32-bit argument.
  EXPECT_EQ(F("%ld %d", LONG{-5}, 6), "-5 6");
  EXPECT_EQ(F("%lx", code), "ffffffff");
}

TEST(FormatTest, IntegerLengths) {
  EXPECT_EQ(F("%llu", 18446744073709551615ull), "18446744073709551615");
  EXPECT_EQ(F("%lld", INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(F("%I64d %d", int64_t{-1}, 3), "-1 3");
  EXPECT_EQ(F("%I64X", uint64_t{0xABCDEF0123456789ull}), "ABCDEF0123456789");
  EXPECT_EQ(F("%I32u %d", 4000000000u, 3), "4000000000 3");
  EXPECT_EQ(F("%Iu %zu %d", SIZE_MAX, size_t{5}, 9), std::to_string(SIZE_MAX) + " 5 9");
  EXPECT_EQ(F("%jd", intmax_t{-7}), "-7");
  // Only the low 16 bits count: 70000 - 65536 = 4464.
  EXPECT_EQ(F("%hd %hu", 70000, 70000), "4464 4464");
  // The low 8 bits of 255 read as signed are -1, and 257 - 256 leaves 1.
  EXPECT_EQ(F("%hhd %hhu", 255, 257), "-1 1");
}

TEST(FormatTest, IntegerFlagsWidthPrecision) {
  struct Case {
    const char* format;
    int value;
    const char* expected;
  };
  // Some flags cancel others: a precision turns off zero padding, so %08.3d of 5 is five spaces
  // and 005, and '-' beats '0'. The 0x prefix counts towards the width, so %#06x leaves room for
  // only two zeros before ff.
  const Case cases[] = {
      {"%5d|", 42, "   42|"},   {"%-5d|", 42, "42   |"}, {"%05d", -42, "-0042"},
      {"%+d", 5, "+5"},         {"% d", 5, " 5"},        {"%+d", -5, "-5"},
      {"%.3d", 5, "005"},       {"%.0d|", 0, "|"},       {"%08.3d", 5, "     005"},
      {"%-05d|", 7, "7    |"},  {"%x", 255, "ff"},       {"%X", 255, "FF"},
      {"%#x", 255, "0xff"},     {"%#X", 255, "0XFF"},    {"%#x", 0, "0"},
      {"%#06x", 255, "0x00ff"}, {"%o", 8, "10"},         {"%#o", 8, "010"},
      {"%#o", 0, "0"},          {"%#.0o", 0, "0"},       {"%i", -2147483647 - 1, "-2147483648"},
      {"%u", -1, "4294967295"}, {"%5%|", 0, "%|"},
  };
  for (const Case& c : cases) EXPECT_EQ(F(c.format, c.value), c.expected) << c.format;
  EXPECT_EQ(F("%*d|", 4, 7), "   7|");
  // A negative width argument means left-aligned in its absolute value.
  EXPECT_EQ(F("%*d|", -4, 7), "7   |");
  EXPECT_EQ(F("%.*d", 3, 7), "007");
  // A negative precision argument counts as none given.
  EXPECT_EQ(F("%.*d", -1, 7), "7");
}

TEST(FormatTest, NarrowStringsAndCharacters) {
  const std::u16string wide = u"Gr\u00FC\u00DFe \u20AC\U0001F600";
  const std::string utf8 =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(F("%s", "text"), "text");
  EXPECT_EQ(F("%S", wide.c_str()), utf8);
  EXPECT_EQ(F("%ls|%ws", wide.c_str(), u"w"), utf8 + "|w");
  EXPECT_EQ(F("%hs", "h"), "h");
  // The 0 flag pads strings too, with zeros in place of spaces.
  EXPECT_EQ(F("[%6s][%-6s][%.2s][%06s]", "abc", "abc", "abc", "ab"),
            "[   abc][abc   ][ab][0000ab]");
  // The precision counts bytes and never splits a character.
  EXPECT_EQ(F("%.3S", u"\u00E9\u20AC"), "\xC3\xA9");
  EXPECT_EQ(F("%s|%S", static_cast<const char*>(nullptr), static_cast<const char16_t*>(nullptr)),
            "(null)|(null)");
  EXPECT_EQ(F("%c%c%3c", 'a', 'b', 'c'), "ab  c");
  EXPECT_EQ(F("%C|%lc", u'\u20AC', u'x'), "\xE2\x82\xAC|x");
  EXPECT_EQ(F("%S", u"\xD800z"), "\xEF\xBF\xBDz");  // a lone surrogate
}

// In a UTF-16 format %s and %c take wide arguments and %S and %C 8-bit ones, the reverse of an
// 8-bit format; %hs and %ls mean the same in both.
TEST(FormatTest, WideStringsAndCharacters) {
  EXPECT_EQ(W(u"%s", u"Gr\u00FC\u00DFe"), u"Gr\u00FC\u00DFe");
  EXPECT_EQ(W(u"%S", "caf\xE9 \x80"), u"caf\u00E9 \u20AC");  // read as Windows-1252
  EXPECT_EQ(W(u"%hs|%ls", "n", u"w"), u"n|w");
  EXPECT_EQ(W(u"%c%C%hc", u'\u20AC', '\x80', 'a'), u"\u20AC\u20ACa");
  EXPECT_EQ(W(u"%lu %d %s", DWORD{4294967295u}, -3, u"x"), u"4294967295 -3 x");
  EXPECT_EQ(W(u"%5.1s|", u"\U0001F600"), u"     |");  // a pair is never split
  EXPECT_EQ(W(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)");
}

TEST(FormatTest, PointerAndFloat) {
  // Uppercase hex without a prefix, zero-filled to two digits for each byte of a pointer.
  EXPECT_EQ(F("%p", reinterpret_cast<void*>(0xABC)),
            sizeof(void*) == 8 ? "0000000000000ABC" : "00000ABC");
  EXPECT_EQ(F("%.2f %d", 3.14159, 4), "3.14 4");
  EXPECT_EQ(F("%8.3f|%-8.1e|", 3.14159, 1.5), "   3.142|1.5e+00 |");
  // 2.5 lies exactly between 2 and 3 and goes to the even digit, as does 2.25 below, which gives
  // 2.2.
  EXPECT_EQ(F("%g %G %+.0f", 0.0001, 1e20, 2.5), "0.0001 1E+20 +2");
  EXPECT_EQ(F("%lf", 1.0), "1.000000");
  EXPECT_EQ(W(u"%.1f|%5.0f", 2.25, 7.0), u"2.2|    7");
}

TEST(FormatTest, TruncationReturnsTheFullLength) {
  // Capacity 5 holds four characters and the terminator, while n counts all of "hello world".
  Narrow r = F(5, "hello %s", "world");
  EXPECT_EQ(r.n, 11);
  EXPECT_EQ(r.text, "hell");
  r = F(1, "abc");
  EXPECT_EQ(r.n, 3);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(Needed("abc%d", 12), 5);
  // A huge width is counted, not written out.
  r = F(8, "%2000000000d", 1);
  EXPECT_EQ(r.n, 2000000000);
  EXPECT_EQ(r.text, "       ");
  int n = 0;
  EXPECT_EQ(WideCut(3, &n, u"ab%s", u"cd"), u"ab");
  EXPECT_EQ(n, 4);
}

// A cut falls before a character that does not fit whole, and nothing after
// it goes in; the full length is still the answer.
TEST(FormatTest, CutNeverSplitsACharacter) {
  // Each format gets both strings, so an unused one is passed empty. Here n counts bytes of the
  // full text: "a" plus a three-byte euro sign is 4.
  struct Case {
    size_t capacity;
    const char* format;  // takes an 8-bit and a UTF-16 string
    const char* narrow;
    const char16_t* wide;
    const char* text;
    int n;
  };
  const Case cases[] = {
      {3, "a%s%S", "", u"\u20AC", "a", 4},  // 3 bytes, 1 free
      {4, "a%s%S", "", u"\u20AC", "a", 4},  // 2 free
      {5, "a%s%S", "", u"\u20AC", "a\xE2\x82\xAC", 4},
      {4, "a%s%S", "", u"\U0001F600", "a", 5},  // a pair as 4 bytes
      {3, "a%s%S", "\xC3\xA9", u"", "a", 3},    // UTF-8 in 8-bit text
      {2, "a\xC3\xA9%s%S", "", u"", "a", 3},    // and in the format itself
      {3, "%s%Sb", "", u"\u20AC", "", 4},       // nothing behind the cut
      {3, "a%s%S", "\xE9", u"", "a\xE9", 2},    // a lone byte is a character
  };
  for (const Case& c : cases) {
    const Narrow r = F(c.capacity, c.format, c.narrow, c.wide);
    EXPECT_EQ(r.text, c.text) << c.format << " in " << c.capacity;
    EXPECT_EQ(r.n, c.n) << c.format << " in " << c.capacity;
  }
  int n = 0;
  EXPECT_EQ(WideCut(3, &n, u"ab%s", u"\U0001F600"), u"ab");
  EXPECT_EQ(n, 4);
  // The pair needs two units, but after 'a' and the terminator only one of the three is free.
  EXPECT_EQ(WideCut(3, &n, u"a\U0001F600"), u"a");
}

TEST(FormatTest, MalformedFormatsFail) {
  int target = 0;
  // The last width is above INT_MAX, so the length could not be returned as an int.
  const char* malformed[] = {"%n", "%y", "abc%", "%Lf", "%lls", "%hp", "%3000000000d"};
  for (const char* format : malformed) {
    Narrow r = F(16, format, &target);
    EXPECT_EQ(r.n, -1) << format;
    // Even "abc%", which starts with valid text, must leave an empty string.
    EXPECT_EQ(r.text, "") << format;
  }
  EXPECT_EQ(target, 0);
  EXPECT_EQ(F(16, nullptr).n, -1);
}

}  // namespace
