/*
 * Turns one health summary into a fixed set of rows, each a label, a count and a share, with the
 * share left empty where none applies. The figures that can stop at a ceiling go through Count and
 * Share, which compare with the largest value of their type; the other figures print as they are.
 */
#include "tools/rosterctl/health_text.h"

#include <fmt/core.h>

#include "tools/rosterctl/text.h"

namespace rosterctl {

namespace {

constexpr WORD kCountCeiling = 0xFFFF;
constexpr BYTE kPercentCeiling = 0xFF;

std::string Count(WORD value) {
  return value == kCountCeiling ? fmt::format("{} or more", value) : std::to_string(value);
}

// A percentage at its ceiling stands for a count above its base.
std::string Share(BYTE percent) {
  return percent == kPercentCeiling ? "255% or more (above its base)" : fmt::format("{}%", percent);
}

}  // namespace

// `hours` goes into a label and selects nothing, so it has to be the threshold `h` was read with.
std::vector<std::array<std::string, 3>> HealthRows(const HEALTHSUMMARY& h, DWORD hours) {
  return {
      {"machines (managed and unprotected found)", std::to_string(Val(h.dwTotalMachines)), ""},
      {"managed clients", std::to_string(Val(h.dwManagedClients)),
       Share(h.bManagedPercent) + " of the machines"},
      {fmt::format("protected clients not up to date ({} h)", hours),
       Count(Val(h.wOutdatedClients)), ""},
      {"clients with new detections", std::to_string(Val(h.dwReportCount)),
       Share(h.bReportPercent)},
      {"  of them affected in the last 24 h", std::to_string(Val(h.dwAffectedLast24Hours)),
       Share(h.bAffectedPercent)},
      {"clients with any detection", std::to_string(Val(h.dwReportExCount)),
       Share(h.bReportExPercent)},
      {"clients in security protection", std::to_string(Val(h.dwProtectionCount)),
       Share(h.bProtectionPercent)},
      {"virus database age", fmt::format("{} days", Val(h.wVirusDbAgeDays)), ""},
  };
}

}  // namespace rosterctl
