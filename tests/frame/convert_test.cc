// The narrow-to-wide conversion: Windows-1252, terminator included, bounded
// by the destination.
#include "frame/convert.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/util/testutil.h"

namespace roster {
namespace {

TEST(ConvertTest, ConvertsTheWholeStringOrNothing) {
  struct Case {
    const char* in;
    int capacity;
    int result;
    std::string out;  // UTF-8 of what `dest` holds afterwards
  };
  const Case cases[] = {
      {"v1.log", 14, 7, "v1.log"},
      {"", 14, 1, ""},
      {"caf\xE9 \x80", 14, 7, "caf\xC3\xA9 \xE2\x82\xAC"},  // é and the euro sign of 1252
      {"abcdefghi.log", 14, 14, "abcdefghi.log"},           // exactly fills the buffer
      {"abcdefghij.log", 14, 0, ""},                        // one unit too many: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    WCHAR dest[16];
    std::memset(dest, 0x55, sizeof(dest));
    EXPECT_EQ(NarrowToWide(c.in, dest, c.capacity), c.result);
    EXPECT_EQ(roster_test::Utf8(dest), c.out);
    EXPECT_EQ(dest[15], 0x5555);  // nothing written past the capacity
  }
  WCHAR one[1];
  EXPECT_EQ(NarrowToWide("x", one, 0), 0);
  EXPECT_EQ(NarrowToWide(nullptr, one, 1), 0);
}

}  // namespace
}  // namespace roster
