// The dashboard's page (web/index.html), built into the program.
#ifndef ROSTER_TOOLS_ROSTERCTL_SERVE_PAGE_H_
#define ROSTER_TOOLS_ROSTERCTL_SERVE_PAGE_H_

#include <cstddef>

namespace rosterctl::serve {

extern const char kPage[];
extern const size_t kPageSize;

}  // namespace rosterctl::serve

#endif  // ROSTER_TOOLS_ROSTERCTL_SERVE_PAGE_H_
