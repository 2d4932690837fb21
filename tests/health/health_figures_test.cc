// The figures' arithmetic: truncation, and saturation where a value no
// longer fits its member.
#include <gtest/gtest.h>

#include "summary/health_figures.h"

namespace {

struct PercentCase {
  DWORD count;
  DWORD base;
  BYTE percent;
};

TEST(HealthFiguresTest, PercentTruncatesAndSaturates) {
  const PercentCase cases[] = {
      {0, 3, 0},
      {2, 3, 66},
      {1, 3, 33},
      {3, 4, 75},
      {3, 3, 100},
      {5, 2, 250},
      {51, 20, 254} /* 2.55 is a little less in binary */,
      {256, 100, 255},
      {3, 1, 255},
      {9, 3, 255},  // 300 %: not 44
      {0xFFFFFFFFu, 1, 255},
      {1, 0xFFFFFFFFu, 0},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 100},
      {3, 0, 0},  // a base that wrapped to 0
      {0, 0, 0},
  };
  for (const PercentCase& c : cases) {
    EXPECT_EQ(roster::Percent(c.count, c.base), c.percent) << c.count << " of " << c.base;
  }
}

TEST(HealthFiguresTest, WordCountStopsAtItsCeiling) {
  EXPECT_EQ(roster::CountOneMore(0), 1);
  EXPECT_EQ(roster::CountOneMore(65534), 65535);
  EXPECT_EQ(roster::CountOneMore(65535), 65535);
}

}  // namespace
