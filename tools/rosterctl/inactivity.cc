// Inactive clients. roster exports no routine for a client's inactivity, so
// its rule is written here once, for --dry-run and the progress bar's total;
// keep it in step with RemoveInactiveClients: the age is now minus the last
// connection read as local standard time (the process's TZ, daylight saving
// time not in effect), a time that does not convert (or lies outside
// 1970..3000) counts as age 0, a future one is left alone, the hours are
// the low 32 bits of the whole seconds divided by 3600, and only more hours
// than the threshold remove a client. The console server's record stays.
#include "tools/rosterctl/inactivity.h"

#include <fmt/core.h>

#include <ctime>
#include <exception>
#include <memory>

#include "outside/clientdb.h"
#include "roster/roster.h"
#include "tools/rosterctl/context.h"

namespace rosterctl {
namespace {

constexpr int64_t kLastConvertibleSecond = 32535215999;  // 3000-12-31 23:59:59 UTC
constexpr DWORD kSecondsPerHour = 3600;

// Seconds since 1970 of a local standard time; nullopt when it does not
// convert.
std::optional<int64_t> StandardLocalSeconds(const SYSTEMTIME& st) {
  tm local{};
  local.tm_year = static_cast<int>(st.wYear) - 1900;
  local.tm_mon = static_cast<int>(st.wMonth) - 1;
  local.tm_mday = st.wDay;
  local.tm_hour = st.wHour;
  local.tm_min = st.wMinute;
  local.tm_sec = st.wSecond;
  local.tm_isdst = 0;
  const time_t t = mktime(&local);
  if (t == static_cast<time_t>(-1)) return std::nullopt;
  const auto seconds = static_cast<int64_t>(t);
  if (seconds < 0 || seconds > kLastConvertibleSecond) return std::nullopt;
  return seconds;
}

struct FreeRecords {
  void operator()(CLIENTTABLEREC* list) const { DBFreeClientTableRecords(list); }
};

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
  const CLIENTTIME last = rec.caInfo.stLastConnection;
  const std::optional<int64_t> then = StandardLocalSeconds(last.st);
  const int64_t age = then ? now - *then : 0;
  if (age < 0) return std::nullopt;
  return static_cast<DWORD>(static_cast<uint64_t>(age)) / kSecondsPerHour;
}

std::vector<CLIENTTABLEREC> WouldRemove(DWORD hours) {
  CLIENTTABLEREC* list = nullptr;
  DWORD count = 0;
  DWORD error = 0;
  // The library takes the same snapshot: every record there is.
  if (!DBGetClientRecordRange(0, 0xFFFFFFFFu, &list, &count, &error)) {
    if (error == kDbErrorNoRecord) return {};
    throw Failure(fmt::format("the clients cannot be read (database error {})", error));
  }
  std::unique_ptr<CLIENTTABLEREC, FreeRecords> owned(list);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::vector<CLIENTTABLEREC> gone;
  for (DWORD i = 0; i < count; ++i) {
    const std::optional<DWORD> idle = InactiveHours(list[i], now);
    if (idle && *idle > hours) gone.push_back(list[i]);
  }
  return gone;
}

void RemoveInactive(DWORD hours, const std::function<void(const CLIENTTABLEREC&)>& removed) {
  Removal removal{&removed, nullptr};
  const BOOLEAN ok = RemoveInactiveClients(hours, OnRemoved, reinterpret_cast<uintptr_t>(&removal));
  if (removal.failure) std::rethrow_exception(removal.failure);
  if (!ok) throw Failure("removing the inactive clients failed (see the trace log)");
}

}  // namespace rosterctl
