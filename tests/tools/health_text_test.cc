// The health panel's text and JSON say when a figure is at its ceiling:
// 65535 out-of-date clients may be 94,999, a share of 255 % any count above
// its base.
#include "tools/rosterctl/health_text.h"

#include "tools/rosterctl/json_form.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using rosterctl::HealthJson;
using rosterctl::HealthRows;
using rosterctl::Json;

HEALTHSUMMARY Panel(WORD outdated, BYTE reportPercent) {
  HEALTHSUMMARY h{};
  h.dwTotalMachines = 100000;
  h.dwManagedClients = 100000;
  h.bManagedPercent = 100;
  h.wOutdatedClients = outdated;
  h.dwReportCount = 250000;
  h.bReportPercent = reportPercent;
  return h;
}

TEST(HealthTextTest, AFigureAtItsCeilingSaysSo) {
  struct Case {
    WORD outdated;
    BYTE reportPercent;
    const char* outdatedText;
    const char* reportShare;
    Json saturated;
  };
  const Case cases[] = {
      {65535, 255, "65535 or more", "255% or more (above its base)",
       Json::array({"outdatedProtectedClients", "newDetections.percent"})},
      {65534, 254, "65534", "254%", Json::array()},
      {0, 0, "0", "0%", Json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outdated);
    const HEALTHSUMMARY h = Panel(c.outdated, c.reportPercent);
    const auto rows = HealthRows(h, 72);
    EXPECT_EQ(rows[2][0], "protected clients not up to date (72 h)");
    EXPECT_EQ(rows[2][1], c.outdatedText);
    EXPECT_EQ(rows[3][2], c.reportShare);
    const Json j = HealthJson(h, 72);
    EXPECT_EQ(j["outdatedProtectedClients"], c.outdated);  // the number stays a number
    EXPECT_EQ(j["saturated"], c.saturated);
  }
}

}  // namespace
