// The readable JSON form: a record's local times in UTC, flags by name
// beside their exact value, and UTF-8 whatever bytes a record holds.
#include "tools/rosterctl/json_form.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

using rosterctl::Json;

// Checks the JSON form of times, flag words and whole client records against exact values. The
// time test switches the process's zone with Zone, so the fixture saves TZ before each test and
// puts it back afterwards, or removes it when it was not set. The other two tests need no zone.
class JsonFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? tz : "";
    hadTz_ = tz != nullptr;
  }
  void TearDown() override {
    hadTz_ ? setenv("TZ", saved_.c_str(), 1) : unsetenv("TZ");
    tzset();
  }
  static void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    // The C library takes up a changed TZ reliably only after this call.
    tzset();
  }

 private:
  std::string saved_;
  bool hadTz_ = false;
};

CLIENTTIME Time(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s) {
  CLIENTTIME t{};
  t.st.wYear = y;
  t.st.wMonth = mo;
  t.st.wDay = d;
  t.st.wHour = h;
  t.st.wMinute = mi;
  t.st.wSecond = s;
  return t;
}

TEST_F(JsonFormTest, RecordTimesAreTheirLocalTimeInUtc) {
  Zone("Europe/Berlin");
  struct Case {
    CLIENTTIME time;
    Json utc;
  };
  const Case cases[] = {
      {Time(2026, 1, 15, 12, 0, 0), "2026-01-15T11:00:00Z"},   // standard time, +01:00
      {Time(2026, 7, 15, 12, 0, 0), "2026-07-15T10:00:00Z"},   // summer time, +02:00
      {Time(2026, 12, 31, 0, 30, 5), "2026-12-30T23:30:05Z"},  // the day before in UTC
      {Time(0, 0, 0, 0, 0, 0), nullptr},                       // never set
      {Time(2026, 13, 1, 0, 0, 0), nullptr},                   // no valid time
      {Time(2026, 2, 1, 24, 0, 0), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utc.dump());
    EXPECT_EQ(rosterctl::RecordTimeJson(c.time), c.utc);
  }
}

TEST_F(JsonFormTest, FlagsAreNamedBesideTheirExactValue) {
  // Bits 63, 36 and 3: 9223372036854775808 + 68719476736 + 8 = 9223372105574252552, a value beyond
  // the signed 64-bit range. Bits 36 and 3 have names, bit 63 falls back to its number.
  const QWORD tasks = (QWORD{1} << 63) | (QWORD{1} << 36) | 0x8;
  EXPECT_EQ(rosterctl::FlagsJson(tasks, rosterctl::TaskNames(tasks)),
            Json::parse(R"({"value": 9223372105574252552, "hex": "0x8000001000000008",
                            "names": ["policy update", "update options changed", "bit 63"]})"));
  EXPECT_EQ(rosterctl::StatusNames(0x2 | 0x8 | 0x400),
            (std::vector<std::string>{"connected", "statistics flag", "bit 10"}));
  EXPECT_EQ(rosterctl::ClientTypeNames(0x4 | 0x10),
            (std::vector<std::string>{"console server", "bit 4"}));
}

TEST_F(JsonFormTest, AClientIsUtf8WhateverItsBytes) {
  CLIENTTABLEREC rec;
  std::memset(static_cast<void*>(&rec), 0xC3, sizeof(rec));  // no text ends, none is UTF-8
  rec.caInfo.szClientGUID[0] = '{';
  const Json j = rosterctl::ClientJson(rec);
  const std::string text = j.dump();  // throws on invalid UTF-8
  EXPECT_EQ(j["guid"].get<std::string>().substr(0, 4), "{\xEF\xBF\xBD");
  EXPECT_EQ(j["ip"], "195.195.195.195");
  EXPECT_EQ(j["lastConnection"], nullptr);
  EXPECT_EQ(j["protection"]["present"], true);
}

}  // namespace
