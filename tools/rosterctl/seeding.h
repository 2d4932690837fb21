// Groups and clients for a console: what `seed` and the demo put in.
#ifndef ROSTER_TOOLS_ROSTERCTL_SEEDING_H_
#define ROSTER_TOOLS_ROSTERCTL_SEEDING_H_

#include <string>

#include "roster/record.h"

namespace rosterctl {

struct SeedPlan {
  int clients = 100;
  int groups = 3;
  std::string prefix = "{5EED0000-0000-4000-8000-";
  int flat = 0;  // of them, mirrored into roster.dat by IP address
};

struct SeedResult {
  int groupsAdded = 0;
  int clientsAdded = 0;
  int flatWritten = 0;
};

// Longest GUID prefix: 12 digits and the closing brace must fit behind it.
inline constexpr size_t kMaxGuidPrefix = CLIENT_GUID_CB - 1 - 13;

// Client i as its agent first reported it: client 0 is the console
// server's own record, client 1 the update manager, the rest protected
// clients spread over groups 0..groups with varied state.
CLIENTTABLEREC SeedClient(int i, int groups, const std::string& prefix);
CLIENTTIME HoursAgo(int hours);

// Groups 1..groups (policy = group ID; existing ones are kept), then the
// clients (none of whose GUIDs may exist) in batches of the library's bulk
// insert, the per-OS statistics, and the flat table through
// AddClientTableRecByIP.
SeedResult Seed(const SeedPlan& plan);

extern const char* const kSeedOsVersions[4];

}  // namespace rosterctl

#endif  // ROSTER_TOOLS_ROSTERCTL_SEEDING_H_
