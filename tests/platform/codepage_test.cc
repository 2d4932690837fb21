/*
 * Checks port::MultiByteToWideChar on Windows-1252 and UTF-8 input: the converted text, the counts
 * it returns and the last error it leaves. Most good input goes through Convert, which asks for
 * the size first and converts second, while the failure cases call the function directly. These
 * set the last error to 0 beforehand, so that an old value cannot pass for the expected one.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/port.h"

namespace {

// As a flag this makes ill-formed UTF-8 fail instead of turning into U+FFFD.
constexpr DWORD kErrInvalidChars = 0x8;

// The input must not be empty, since a byte count of 0 is an error. The explicit length also means
// that the result holds no terminator.
std::u16string Convert(UINT codePage, const std::string& bytes, DWORD flags = 0) {
  const int needed = port::MultiByteToWideChar(codePage, flags, bytes.data(),
                                               static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(needed), u'\0');
  const int written = port::MultiByteToWideChar(codePage, flags, bytes.data(),
                                                static_cast<int>(bytes.size()), out.data(), needed);
  EXPECT_EQ(written, needed);
  return out;
}

TEST(CodePageTest, Windows1252HighBlock) {
  struct Case {
    unsigned char byte;
    char16_t expected;
  };
  // The defined 0x80-0x9F characters, the five undefined bytes, and Latin-1.
  const Case cases[] = {
      {0x80, 0x20AC}, {0x82, 0x201A}, {0x8A, 0x0160}, {0x91, 0x2018},
      {0x92, 0x2019}, {0x99, 0x2122}, {0x9F, 0x0178}, {0x81, 0x0081},
      {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x9D, 0x009D},
      {0x41, 0x0041}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
  };
  // The ANSI page must give the same results as 1252, so both run through one table.
  for (UINT page : {port::kCodePageAnsi, port::kCodePage1252}) {
    for (const Case& c : cases) {
      const std::string in(1, static_cast<char>(c.byte));
      EXPECT_EQ(Convert(page, in, port::kMbPrecomposed), std::u16string(1, c.expected))
          << "page " << page << " byte " << int(c.byte);
    }
  }
}

TEST(CodePageTest, MinusOneCountsTheTerminator) {
  EXPECT_EQ(
      port::MultiByteToWideChar(port::kCodePageAnsi, port::kMbPrecomposed, "abc", -1, nullptr, 0),
      4);
  WCHAR out[8];
  EXPECT_EQ(port::MultiByteToWideChar(port::kCodePageAnsi, 0, "ab\x80", -1, out, 8), 4);
  EXPECT_EQ(std::u16string(out), u"ab\u20AC");
  // An explicit length converts no terminator.
  EXPECT_EQ(port::MultiByteToWideChar(port::kCodePageAnsi, 0, "abc", 3, nullptr, 0), 3);
}

TEST(CodePageTest, BufferTooSmallFailsWith122) {
  // Three units would hold the letters but not the terminator that -1 includes; four are just
  // enough.
  WCHAR out[3] = {u'x', u'x', u'x'};
  port::SetLastError(0);
  EXPECT_EQ(port::MultiByteToWideChar(port::kCodePageAnsi, 0, "abc", -1, out, 3), 0);
  EXPECT_EQ(port::GetLastError(), port::kErrorInsufficientBuffer);
  WCHAR exact[4];
  EXPECT_EQ(port::MultiByteToWideChar(port::kCodePageAnsi, 0, "abc", -1, exact, 4), 4);
}

TEST(CodePageTest, Utf8) {
  // Characters of one, two, three and four bytes. The last lies above U+FFFF and becomes a
  // surrogate pair, so 10 bytes give 5 units.
  EXPECT_EQ(Convert(port::kCodePageUtf8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
            u"a\u00E9\u20AC\U0001F600");
  // Ill-formed input: one U+FFFD per maximal subpart.
  EXPECT_EQ(Convert(port::kCodePageUtf8,
                    "\xFF"
                    "a"),
            u"\uFFFDa");
  // E2 82 begins a three-byte character that breaks off, and both bytes together count as one
  // subpart. The literal is split because the hex escape would otherwise swallow the letter a.
  EXPECT_EQ(Convert(port::kCodePageUtf8,
                    "\xE2\x82"
                    "a"),
            u"\uFFFDa");
  // Here no two bytes form the start of a valid character, so each byte is replaced on its own.
  EXPECT_EQ(Convert(port::kCodePageUtf8, "\xC0\xAF"), u"\uFFFD\uFFFD");            // overlong
  EXPECT_EQ(Convert(port::kCodePageUtf8, "\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // surrogate
  // Under MB_ERR_INVALID_CHARS the same input fails.
  port::SetLastError(0);
  EXPECT_EQ(port::MultiByteToWideChar(port::kCodePageUtf8, kErrInvalidChars, "\xFF", 1, nullptr, 0),
            0);
  EXPECT_EQ(port::GetLastError(), port::kErrorNoUnicodeTranslation);
}

TEST(CodePageTest, BadArguments) {
  struct Case {
    UINT page;
    DWORD flags;
    const char* in;
    int cb;
    int cch;
    DWORD error;
  };
  const Case cases[] = {
      {port::kCodePageAnsi, 0, "abc", 0, 0, port::kErrorInvalidParameter},
      {port::kCodePageAnsi, 0, "abc", -2, 0, port::kErrorInvalidParameter},
      {port::kCodePageAnsi, 0, nullptr, -1, 0, port::kErrorInvalidParameter},
      {port::kCodePageAnsi, 0, "abc", -1, -1, port::kErrorInvalidParameter},
      {437, 0, "abc", -1, 0, port::kErrorInvalidParameter},
      {port::kCodePageUtf8, port::kMbPrecomposed, "abc", -1, 0, port::kErrorInvalidFlags},
  };
  for (const Case& c : cases) {
    port::SetLastError(0);
    EXPECT_EQ(port::MultiByteToWideChar(c.page, c.flags, c.in, c.cb, nullptr, c.cch), 0);
    EXPECT_EQ(port::GetLastError(), c.error) << "page " << c.page << " cb " << c.cb;
  }
}

}  // namespace
