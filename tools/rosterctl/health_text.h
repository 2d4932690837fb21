// The health panel as text rows (its JSON: json_form.h). Two of its
// figures stop at a ceiling instead of wrapping: the out-of-date count at
// 65535 and a percentage at 255 (a count above its base). A figure at its
// ceiling may stand for more, and every form says so: "65535 or more" in
// the text, the figure's name in the JSON's "saturated" list.
#ifndef ROSTER_TOOLS_ROSTERCTL_HEALTH_TEXT_H_
#define ROSTER_TOOLS_ROSTERCTL_HEALTH_TEXT_H_

#include <array>
#include <string>
#include <vector>

#include "roster/health.h"

namespace rosterctl {

// The label, count and share of each row of the panel.
std::vector<std::array<std::string, 3>> HealthRows(const HEALTHSUMMARY& h, DWORD hours);

}  // namespace rosterctl

#endif  // ROSTER_TOOLS_ROSTERCTL_HEALTH_TEXT_H_
