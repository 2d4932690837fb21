/*
 * Checks the text form of an event entry: a UTC time, a decimal type and an escaped text,
 * separated by tabs and ended by a newline. Good entries are encoded, compared with the exact
 * line, and decoded back to the same values. A second table holds lines the decoder must refuse,
 * so damaged input is not read as an entry.
 */
#include "console/rptsvc/event_line.h"

#include <gtest/gtest.h>

#include <string>

namespace rptsvc {
namespace {

TEST(EventLineTest, EncodesTimeTypeAndEscapedText) {
  struct Case {
    int64_t time;
    DWORD type;
    std::u16string text;
    std::string line;
  };
  const Case cases[] = {
      {0, 1, u"plain", "1970-01-01T00:00:00Z\t1\tplain\n"},
      {1767225599, 4294967295u, u"\u2018x\u2019",
       "2025-12-31T23:59:59Z\t4294967295\t\xE2\x80\x98x\xE2\x80\x99\n"},
      {-1, 0, u"", "1969-12-31T23:59:59Z\t0\t\n"},
      {kEarliestTime, 2, u"a\\b\tc\nd\re", "0000-01-01T00:00:00Z\t2\ta\\\\b\\tc\\nd\\re\n"},
      {kLatestTime, 3, std::u16string(u"\x01\x7F", 2) + u'\0',
       "9999-12-31T23:59:59Z\t3\t\\u0001\\u007F\\u0000\n"},
      // A pair is one character; a lone half is kept as its unit.
      {951782400, 1, u"\U0001F600", "2000-02-29T00:00:00Z\t1\t\xF0\x9F\x98\x80\n"},
      {951782400, 1,
       std::u16string(1, char16_t(0xD800)) + u"z" + std::u16string(1, char16_t(0xDC00)),
       "2000-02-29T00:00:00Z\t1\t\\uD800z\\uDC00\n"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> line = EncodeEntry(c.time, c.type, c.text);
    ASSERT_TRUE(line.has_value()) << c.line;
    EXPECT_EQ(*line, c.line);
    // EncodeEntry ends the line with a newline, but DecodeEntry takes it without one, so the last
    // character is dropped.
    const std::optional<EventEntry> back = DecodeEntry(line->substr(0, line->size() - 1));
    ASSERT_TRUE(back.has_value()) << c.line;
    EXPECT_EQ(*back, (EventEntry{c.time, c.type, c.text})) << c.line;
  }
  // One second beyond either end gives no line at all, as the year would no longer fit in four
  // digits.
  EXPECT_FALSE(EncodeEntry(kEarliestTime - 1, 1, u"x").has_value());
  EXPECT_FALSE(EncodeEntry(kLatestTime + 1, 1, u"x").has_value());
}

TEST(EventLineTest, RefusesLinesThatAreNotEntries) {
  // Each line departs from a valid entry in its fields, its date, its escapes or its UTF-8.
  const char* bad[] = {
      "",
      "1970-01-01T00:00:00Z\t1",     // no text field
      "1970-01-01T00:00:00\t1\tx",   // no zone
      "1970-02-30T00:00:00Z\t1\tx",  // no such day
      "1970-01-01T24:00:00Z\t1\tx",
      "1970-01-01T00:00:00Z\t\tx",            // no type
      "1970-01-01T00:00:00Z\t4294967296\tx",  // past 32 bits
      "1970-01-01T00:00:00Z\t-1\tx",
      "1970-01-01T00:00:00Z\t1\ta\\",  // cut escape
      "1970-01-01T00:00:00Z\t1\t\\u12G4",
      "1970-01-01T00:00:00Z\t1\t\\q",
      "1970-01-01T00:00:00Z\t1\ta\tb",          // a raw control character
      "1970-01-01T00:00:00Z\t1\t\xC0\x80",      // overlong
      "1970-01-01T00:00:00Z\t1\t\xED\xA0\x80",  // an encoded surrogate
      "1970-01-01T00:00:00Z\t1\t\xE2\x80",      // cut character
  };
  for (const char* line : bad) EXPECT_FALSE(DecodeEntry(line).has_value()) << line;
}

}  // namespace
}  // namespace rptsvc
