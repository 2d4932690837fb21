// Inactive clients: who RemoveInactiveClients takes away, and the call
// itself with a callback for each removed client.
#ifndef ROSTER_TOOLS_ROSTERCTL_INACTIVITY_H_
#define ROSTER_TOOLS_ROSTERCTL_INACTIVITY_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "roster/record.h"

namespace rosterctl {

// Whole hours since the client's last connection by the library's rule, at
// `now` (seconds since 1970, port::CurrentTime()); nullopt for a client it
// never removes: the
// console server's own record, a last connection that does not convert to a
// time, or one in the future.
std::optional<DWORD> InactiveHours(const CLIENTTABLEREC& rec, int64_t now);

// Calls `each` with the clients RemoveInactiveClients(hours) would remove
// now, in the database's order: inactive for more than `hours` whole hours.
// A page of clients at a time: never the whole table at once.
void ForEachWouldRemove(DWORD hours, const std::function<void(const CLIENTTABLEREC&)>& each);
size_t CountWouldRemove(DWORD hours);

// RemoveInactiveClients(hours); `removed` is called with each client as the
// library reports it. Fails (Failure) when the library does.
void RemoveInactive(DWORD hours, const std::function<void(const CLIENTTABLEREC&)>& removed);

}  // namespace rosterctl

#endif  // ROSTER_TOOLS_ROSTERCTL_INACTIVITY_H_
