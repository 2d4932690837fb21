// Inactive clients. roster exports no routine for a client's inactivity, so
// its rule is written here once, for `prune --dry-run`, the progress bar's
// total and serve's preview; keep it in step with RemoveInactiveClients: the
// age is now minus the last connection read as local standard time (the
// platform's conversion, daylight saving time not in effect), a time that
// does not convert counts as age 0, a future one is left alone, the hours
// are the low 32 bits of the whole seconds divided by 3600, and only more
// hours than the threshold remove a client. The console server's record
// stays.
#include "tools/rosterctl/inactivity.h"

#include <fmt/core.h>

#include <exception>

#include "outside/clientdb.h"
#include "platform/port.h"
#include "roster/roster.h"
#include "tools/rosterctl/client_pages.h"
#include "tools/rosterctl/context.h"

namespace rosterctl {
namespace {

constexpr DWORD kSecondsPerHour = 3600;

struct Removal {
  const std::function<void(const CLIENTTABLEREC&)>* removed;
  std::exception_ptr failure;
};

// The library calls back through C frames: nothing may be thrown across
// them, so a failure is kept and raised once the call has returned.
BOOLEAN ROSTER_CALL OnRemoved(uintptr_t context, const CLIENTTABLEREC* rec) {
  auto* removal = reinterpret_cast<Removal*>(context);
  if (rec == nullptr || removal->failure) return 0;
  try {
    (*removal->removed)(*rec);
    return 1;
  } catch (...) {
    removal->failure = std::current_exception();
    return 0;
  }
}

}  // namespace

std::optional<DWORD> InactiveHours(const CLIENTTABLEREC& rec, int64_t now) {
  if ((rec.caInfo.dwClientType & CT_CONSOLE_SERVER) != 0) return std::nullopt;
  const SYSTEMTIME last = rec.caInfo.stLastConnection.st;
  int64_t then = 0;
  const int64_t age =
      port::LocalTimeToSeconds(last, port::Dst::kNotInEffect, &then) ? now - then : 0;
  if (age < 0) return std::nullopt;
  return static_cast<DWORD>(static_cast<uint64_t>(age)) / kSecondsPerHour;
}

void ForEachWouldRemove(DWORD hours, const std::function<void(const CLIENTTABLEREC&)>& each) {
  const int64_t now = port::CurrentTime();
  ForEachClient([&](const CLIENTTABLEREC& rec) {
    const std::optional<DWORD> idle = InactiveHours(rec, now);
    if (idle && *idle > hours) each(rec);
  });
}

size_t CountWouldRemove(DWORD hours) {
  size_t n = 0;
  ForEachWouldRemove(hours, [&](const CLIENTTABLEREC&) { ++n; });
  return n;
}

void RemoveInactive(DWORD hours, const std::function<void(const CLIENTTABLEREC&)>& removed) {
  Removal removal{&removed, nullptr};
  const BOOLEAN ok = RemoveInactiveClients(hours, OnRemoved, reinterpret_cast<uintptr_t>(&removal));
  if (removal.failure) std::rethrow_exception(removal.failure);
  if (!ok) throw Failure("removing the inactive clients failed (see the trace log)");
}

}  // namespace rosterctl
