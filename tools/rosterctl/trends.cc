// Snapshots of the dashboard's counts.
#include "tools/rosterctl/trends.h"

#include <fmt/core.h>

#include <ctime>
#include <memory>

#include "tools/rosterctl/context.h"
#include "tools/rosterctl/json_form.h"
#include "tools/rosterctl/text.h"

namespace rosterctl {
namespace {

struct FreeSnapshots {
  void operator()(SUMMARYSNAPSHOT* list) const { DBFreeSummarySnapshots(list); }
};

}  // namespace

void KeepSnapshot(const SUMMARYSNAPSHOT& snapshot, DWORD keepDays) {
  DWORD error = 0;
  if (!DBAddSummarySnapshot(&snapshot, keepDays, &error)) {
    throw Failure(fmt::format("the snapshot cannot be stored (database error {})", error));
  }
}

bool RangeStart(const std::string& range, int64_t now, int64_t* since) {
  constexpr int64_t kDay = 86400;
  if (range == "day") {
    *since = now - kDay;
  } else if (range == "week") {
    *since = now - 7 * kDay;
  } else if (range == "month") {
    *since = now - 30 * kDay;
  } else {
    return false;
  }
  return true;
}

std::vector<SUMMARYSNAPSHOT> ReadSnapshots(int64_t since) {
  SUMMARYSNAPSHOT* list = nullptr;
  DWORD count = 0;
  DWORD error = 0;
  if (!DBGetSummarySnapshots(since, &list, &count, &error)) {
    throw Failure(fmt::format("the history cannot be read (database error {})", error));
  }
  std::unique_ptr<SUMMARYSNAPSHOT, FreeSnapshots> owned(list);
  return std::vector<SUMMARYSNAPSHOT>(list, list + count);
}

Json SnapshotJson(const SUMMARYSNAPSHOT& s) {
  return {{"time", UtcText(s.tTime)},
          {"hours", Val(s.dwHours)},
          {"total", Val(s.dwTotalClients)},
          {"connected", Val(s.dwConnectedClients)},
          {"disconnected", Val(s.dwDisconnectedClients)},
          {"upToDate", Val(s.dwUpToDateClients)},
          {"outdated", Val(s.dwOutdatedClients)},
          {"inactive", Val(s.dwInactiveClients)}};
}

}  // namespace rosterctl
