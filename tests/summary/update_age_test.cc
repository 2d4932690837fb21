// The up-to-date test and the age ranges: the whole-hour arithmetic at its
// boundaries in several time zones, stamps that do not convert or lie in
// the future, and the console server judged by libupdinfo.so's date.
#include <gtest/gtest.h>

#include <cstdint>

#include "roster/roster.h"
#include "summary/update_age.h"
#include "tests/summary/summary_fixture.h"

namespace {

using namespace summary_test;
using roster::IsClientUpdateAgeInRange;

constexpr int64_t kZeroStamp = INT64_MIN;  // an all-zero stLastUpdate

CLIENTTABLEREC Aged(int64_t ago, DWORD type = CT_AV_CLIENT) {
  CLIENTTABLEREC rec = Client("{A}", type, 0x2, true, ago == kZeroStamp ? 0 : ago);
  return ago == kZeroStamp ? WithZeroStamp(rec) : rec;
}

class UpdateAgeTest : public ::testing::TestWithParam<const char*> {
 protected:
  ZoneGuard zone_{GetParam()};
  roster_test::TempConsoleRoot root_;  // no update date file: records use their own stamp
};

TEST_P(UpdateAgeTest, UpToDateAtTheThreshold) {
  struct Case {
    int64_t ago;
    DWORD threshold;
    BOOLEAN upToDate;
  };
  const Case cases[] = {
      {24 * kHour + 59 * kMinute, 24, 1},  // 24 whole hours: exactly the threshold
      {25 * kHour, 24, 0},
      {24 * kHour, 24, 1},
      {23 * kHour, 24, 1},
      {30 * kMinute, 0, 0},  // threshold 0: only a stamp not in the past
      {2, 0, 0},
      {-kHour, 0, 1},  // in the future
      {-kHour, 24, 1},
      {kZeroStamp, 0, 1},  // does not convert: elapsed 0
      {kZeroStamp, 24, 1},
      {kZeroStamp, 0xFFFFFFFF, 1},
      {80 * kHour, 100, 1},
      {2 * kHour - 60, 1, 1},  // just short of two hours is 1 hour
      {2 * kHour, 1, 0},
      {10000 * kHour, 0xFFFFFFFF, 1},
  };
  for (const Case& c : cases) {
    const CLIENTTABLEREC rec = Aged(c.ago);
    EXPECT_EQ(IsClientUpToDate(&rec, c.threshold), c.upToDate)
        << "ago " << c.ago << " s, threshold " << c.threshold;
  }
}

TEST_P(UpdateAgeTest, AgeRanges) {
  struct Case {
    int64_t ago;
    DWORD to, from;
    BOOLEAN bounded;
    BOOLEAN inRange;
  };
  const Case cases[] = {
      {72 * kHour, 186, 72, 1, 1},
      {72 * kHour - kMinute, 186, 72, 1, 0},
      {186 * kHour - kMinute, 186, 72, 1, 1},
      {186 * kHour, 186, 72, 1, 0},  // exactly 186 belongs to the next range
      {186 * kHour, 360, 186, 1, 1},
      {360 * kHour - kMinute, 360, 186, 1, 1},
      {360 * kHour, 360, 186, 1, 0},
      {360 * kHour, 0, 360, 0, 1},
      {360 * kHour - kMinute, 0, 360, 0, 0},
      {5000 * kHour, 0, 360, 0, 1},
      {5000 * kHour, 0, 360, 2, 1},  // only 1 bounds
      {5000 * kHour, 360, 186, 2, 1},
      {-kHour, 186, 72, 1, 1},      // a stamp in the future answers 1 whatever the bounds
      {kZeroStamp, 186, 72, 1, 1},  // so does one that does not convert
      {kZeroStamp, 0, 360, 0, 1},
  };
  for (const Case& c : cases) {
    const CLIENTTABLEREC rec = Aged(c.ago);
    EXPECT_EQ(IsClientUpdateAgeInRange(&rec, c.to, c.from, c.bounded), c.inRange)
        << "ago " << c.ago << " s, [" << c.from << ", " << c.to << ") bounded " << int(c.bounded);
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, UpdateAgeTest, ::testing::ValuesIn(kZones));

class ServerDateTest : public ::testing::Test {
 protected:
  ZoneGuard zone_{"CET-1CEST,M3.5.0,M10.5.0/3"};
  roster_test::TempConsoleRoot root_;
  // Its own stamp 1000 hours old.
  CLIENTTABLEREC server_ = Aged(1000 * kHour, CT_CONSOLE_SERVER | CT_AV_CLIENT);
  CLIENTTABLEREC client_ = Aged(1000 * kHour, CT_AV_CLIENT);
};

TEST_F(ServerDateTest, TheServersDateTakesPrecedenceForItsRecordOnly) {
  WriteServerDate(root_, kHour);
  EXPECT_EQ(IsClientUpToDate(&server_, 24), 1);
  EXPECT_EQ(IsClientUpdateAgeInRange(&server_, 0, 360, 0), 0);
  EXPECT_EQ(IsClientUpToDate(&client_, 24), 0);
  EXPECT_EQ(IsClientUpdateAgeInRange(&client_, 0, 360, 0), 1);

  WriteServerDate(root_, 200 * kHour);
  EXPECT_EQ(IsClientUpToDate(&server_, 24), 0);
  EXPECT_EQ(IsClientUpdateAgeInRange(&server_, 360, 186, 1), 1);
}

TEST_F(ServerDateTest, WithoutAServerDateTheRecordsOwnStampCounts) {
  EXPECT_EQ(IsClientUpToDate(&server_, 24), 0);
  EXPECT_EQ(IsClientUpdateAgeInRange(&server_, 0, 360, 0), 1);
  server_.avInfo.stLastUpdate.st = StampAgo(kHour);
  EXPECT_EQ(IsClientUpToDate(&server_, 24), 1);
}

TEST_F(ServerDateTest, AnAnnouncedDateThatCannotBeReadAnswersNotCurrentAndNoRange) {
  WriteServerDateText(root_, "UpdateDate=yesterday\n");
  server_.avInfo.stLastUpdate.st = StampAgo(kHour);  // its own stamp would pass
  EXPECT_EQ(IsClientUpToDate(&server_, 24), 0);
  EXPECT_EQ(IsClientUpToDate(&server_, 0xFFFFFFFF), 0);
  EXPECT_EQ(IsClientUpdateAgeInRange(&server_, 186, 72, 1), 0);
  EXPECT_EQ(IsClientUpdateAgeInRange(&server_, 0, 0, 0), 0);
  // Other records are not affected.
  EXPECT_EQ(IsClientUpToDate(&client_, 2000), 1);
}

TEST(UpdateAgeNullTest, ANullRecordIsNotUpToDate) {
  EXPECT_EQ(IsClientUpToDate(nullptr, 24), 0);
  EXPECT_EQ(IsClientUpdateAgeInRange(nullptr, 186, 72, 1), 0);
}

}  // namespace
