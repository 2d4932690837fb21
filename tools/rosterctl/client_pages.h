// Every client of the database, a page at a time, in the order added.
#ifndef ROSTER_TOOLS_ROSTERCTL_CLIENT_PAGES_H_
#define ROSTER_TOOLS_ROSTERCTL_CLIENT_PAGES_H_

#include <functional>

#include "roster/record.h"

namespace rosterctl {

// Clients per page: a few MiB of records in memory at a time.
inline constexpr DWORD kClientPage = 512;

// Calls `each` with every client, in the order added. Pages go on from the
// last client's key, so each page costs the same wherever it is, and a
// client added or deleted meanwhile moves none of the others in or out:
// each client present all along is seen once. Fails (Failure) when a page
// cannot be read.
// For a command that walks the whole database once: its connection then
// reads through its own page cache instead of mapping the file, so that
// the process holds no more of a large database than that cache. Called
// before the command's first database call; a ROSTER_DB_READ_MAP_BYTES
// the user set is kept.
void ReadDatabaseUnmapped();

void ForEachClient(const std::function<void(const CLIENTTABLEREC&)>& each);

}  // namespace rosterctl

#endif  // ROSTER_TOOLS_ROSTERCTL_CLIENT_PAGES_H_
