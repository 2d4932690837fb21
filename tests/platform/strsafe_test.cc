/*
 * Checks port's bounded string calls, narrow and wide: copy, append, formatted print and length.
 * Capacities count characters including the terminator, so a capacity of n holds n - 1 characters
 * of text. The tests tell two kinds of failure apart: a result that does not fit is cut,
 * terminated and reported as kCut, while a bad argument gives kInvalid. Buffers are often reused
 * from one call to the next, so the order of the calls within a test matters.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/port.h"

namespace {

using port::HRESULT;

constexpr HRESULT kInvalid = port::kStrsafeInvalidParameter;
constexpr HRESULT kCut = port::kStrsafeInsufficientBuffer;

TEST(StrsafeTest, ResultCodes) {
  EXPECT_EQ(static_cast<uint32_t>(kInvalid), 0x80070057u);
  EXPECT_EQ(static_cast<uint32_t>(kCut), 0x8007007Au);
}

TEST(StrsafeTest, BadCapacityWritesNothing) {
  // Zero and 0x80000000, one past the largest capacity allowed, are refused alike.
  for (size_t cch : {size_t{0}, size_t{0x80000000u}}) {
    char a[8];
    WCHAR w[8];
    std::memset(a, 'x', sizeof a);
    std::fill(std::begin(w), std::end(w), u'x');
    a[7] = 0;  // so that Cat sees a terminated text when the capacity is 0x80000000
    w[7] = 0;
    EXPECT_EQ(port::StringCchCopyA(a, cch, "ab"), kInvalid) << cch;
    EXPECT_EQ(port::StringCchCopyW(w, cch, u"ab"), kInvalid) << cch;
    EXPECT_EQ(port::StringCchCatA(a, cch, "ab"), kInvalid) << cch;
    EXPECT_EQ(port::StringCchCatW(w, cch, u"ab"), kInvalid) << cch;
    EXPECT_EQ(port::StringCchPrintfA(a, cch, "%d", 1), kInvalid) << cch;
    EXPECT_EQ(port::StringCchPrintfW(w, cch, u"%d", 1), kInvalid) << cch;
    // Starts at 99 to show that a refused call still sets the length to 0.
    size_t length = 99;
    EXPECT_EQ(port::StringCchLengthW(u"ab", cch, &length), kInvalid) << cch;
    EXPECT_EQ(length, 0u);
    // All seven filler characters must survive the six refused calls above.
    EXPECT_EQ(std::string(a), std::string(7, 'x'));
    EXPECT_EQ(std::u16string(w), std::u16string(7, u'x'));
  }
  // The largest capacity allowed is 0x7FFFFFFF.
  char big[4];
  EXPECT_EQ(port::StringCchCopyA(big, port::kStrsafeMaxCch, "abc"), port::kSOk);
}

TEST(StrsafeTest, CopyCutsAtCapacityMinusOne) {
  char a[4];
  EXPECT_EQ(port::StringCchCopyA(a, 4, "abc"), port::kSOk);
  EXPECT_STREQ(a, "abc");
  // Capacity 3 leaves room for two characters and the terminator; capacity 1, below, leaves room
  // for the terminator alone.
  EXPECT_EQ(port::StringCchCopyA(a, 3, "abc"), kCut);
  EXPECT_STREQ(a, "ab");
  EXPECT_EQ(port::StringCchCopyA(a, 1, "abc"), kCut);
  EXPECT_STREQ(a, "");
  WCHAR w[4];
  EXPECT_EQ(port::StringCchCopyW(w, 4, u"abcdef"), kCut);
  EXPECT_EQ(std::u16string(w), u"abc");
}

TEST(StrsafeTest, CatAppendsAndCuts) {
  char a[6] = "ab";
  EXPECT_EQ(port::StringCchCatA(a, 6, "cd"), port::kSOk);
  EXPECT_STREQ(a, "abcd");
  // "abcd" already takes 4 of the 5 usable places, so only the "e" of "ef" fits.
  EXPECT_EQ(port::StringCchCatA(a, 6, "ef"), kCut);
  EXPECT_STREQ(a, "abcde");
  WCHAR w[5] = u"ab";
  EXPECT_EQ(port::StringCchCatW(w, 5, u"cdef"), kCut);
  EXPECT_EQ(std::u16string(w), u"abcd");
}

TEST(StrsafeTest, CatRefusesAnUnterminatedDestination) {
  // No terminator within the 4 characters, so there is no end to append at. The contents are then
  // compared by explicit length for the same reason.
  char a[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(port::StringCchCatA(a, 4, "x"), kInvalid);
  EXPECT_EQ(std::string(a, 4), "abcd");
  WCHAR w[3] = {u'a', u'b', u'c'};
  EXPECT_EQ(port::StringCchCatW(w, 3, u"x"), kInvalid);
  EXPECT_EQ(std::u16string(w, 3), u"abc");
}

TEST(StrsafeTest, PrintfCutsAndTerminates) {
  char a[16];
  // The full text has 23 characters. Capacity 16 keeps 15: the 12 of "open failed(" and the first
  // three digits.
  EXPECT_EQ(port::StringCchPrintfA(a, 16, "open failed(%u)", 0xFFFFFFFFu), kCut);
  EXPECT_STREQ(a, "open failed(429");
  // Ten digits and a terminator fill 11 exactly; with 10, the last digit is lost.
  EXPECT_EQ(port::StringCchPrintfA(a, 11, "%u", 0xFFFFFFFFu), port::kSOk);
  EXPECT_STREQ(a, "4294967295");
  EXPECT_EQ(port::StringCchPrintfA(a, 10, "%u", 0xFFFFFFFFu), kCut);
  EXPECT_STREQ(a, "429496729");
  WCHAR w[8];
  EXPECT_EQ(port::StringCchPrintfW(w, 8, u"%s=%lu", u"n", DWORD{12}), port::kSOk);
  EXPECT_EQ(std::u16string(w), u"n=12");
  // In a wide format %S takes a narrow string, which is converted and then cut like other text.
  EXPECT_EQ(port::StringCchPrintfW(w, 4, u"%S", "abcdef"), kCut);
  EXPECT_EQ(std::u16string(w), u"abc");
  // A malformed format is a bad argument and leaves an empty text.
  EXPECT_EQ(port::StringCchPrintfA(a, 16, "bad %n"), kInvalid);
  EXPECT_STREQ(a, "");
}

TEST(StrsafeTest, Length) {
  size_t length = 99;
  // Three characters need a capacity of 4, since the terminator must be found within it.
  EXPECT_EQ(port::StringCchLengthW(u"abc", 4, &length), port::kSOk);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(port::StringCchLengthW(u"abc", 3, &length), kInvalid);  // no terminator within 3
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(port::StringCchLengthW(nullptr, 4, &length), kInvalid);
  EXPECT_EQ(port::StringCchLengthA("ab", 3, &length), port::kSOk);
  EXPECT_EQ(length, 2u);
}

TEST(StrsafeTest, NullPointersAreRefused) {
  char a[4] = "ab";
  EXPECT_EQ(port::StringCchCopyA(a, 4, nullptr), kInvalid);
  EXPECT_EQ(port::StringCchCatA(a, 4, nullptr), kInvalid);
  // A null source leaves the destination as it was, for copy as well as for append.
  EXPECT_STREQ(a, "ab");
  EXPECT_EQ(port::StringCchCopyA(nullptr, 4, "ab"), kInvalid);
}

}  // namespace
