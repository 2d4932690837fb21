// The dashboard's counts: GetClientTableSummary with its list of
// disconnected clients (and ReleaseClientTableSummary for that list), and
// GetClientTableSummaryEx on the database's own dashboard block. Each holds
// one record list at a time and writes the caller's structure only at its
// successful end.
#include <cstring>

#include "frame/frame.h"
#include "outside/clientdb.h"
#include "roster/roster.h"
#include "summary/link_list.h"
#include "summary/record_list.h"
#include "summary/update_age.h"

namespace roster {
namespace {

using summary::RecordList;

inline constexpr DWORD kConnected = 1;
inline constexpr DWORD kDisconnected = 2;

// A failure that means only that no record matched.
bool NoneMatched(DWORD error) { return error == kDbErrorNoRecord; }

bool IsProtected(const CLIENTTABLEREC& rec) {
  return (rec.avInfo.wAVFlags & AV_FLAG_PRODUCT_PRESENT) != 0;
}

// A protected client in the first of the four counts whose test answers
// exactly 1, or in none.
void CountProtected(const CLIENTTABLEREC& rec, DWORD dwThresholdHours, CLIENTTABLESUMMARY& s) {
  if (IsClientUpToDate(&rec, dwThresholdHours) == 1) {
    ++s.dwUpToDateClients;
  } else if (IsClientUpdateAgeInRange(&rec, kOutdatedMiddleHours, kOutdatedFromHours,
                                      kAgeBounded) == 1) {
    ++s.dwOutdated72To186;
  } else if (IsClientUpdateAgeInRange(&rec, kOutdatedLongHours, kOutdatedMiddleHours,
                                      kAgeBounded) == 1) {
    ++s.dwOutdated186To360;
  } else if (IsClientUpdateAgeInRange(&rec, 0, kOutdatedLongHours, kAgeUnbounded) == 1) {
    ++s.dwOutdated360Plus;
  }
}

}  // namespace
}  // namespace roster

extern "C" {

ROSTER_API GetClientTableSummary(CLIENTTABLESUMMARY* pSummary, DWORD dwThresholdHours) {
  using namespace roster;
  return RunExport(Frame("GetClientTableSummary"), [&](Call& call) {
    if (pSummary == nullptr) return call.RefuseNull();
    CLIENTTABLESUMMARY s = {};
    DWORD error = 0;
    DWORD total = 0;
    if (!DBGetClientRecordCount(&total, &error)) return call.Fail("DBGetClientRecordCount failed");
    s.dwTotalClients = total;

    // Connected clients: only their number is used.
    RecordList records;
    error = 0;
    bool found = records.Select(kSelectConnectionState, kConnected, &error);
    if (!found && !NoneMatched(error)) return call.Fail("DBGetClientsFor failed");
    s.dwConnectedClients = found ? records.count() : 0;
    records.GiveBack();

    summary::DisconnectedList disconnected;
    error = 0;
    found = records.Select(kSelectConnectionState, kDisconnected, &error);
    if (!found && !NoneMatched(error))
      return call.Fail("DBGetClientsFor failed for client disconn");
    s.dwDisconnectedClients = found ? records.count() : 0;
    if (s.dwDisconnectedClients != 0) {
      call.Error("Disconnected clients found");
      if (!AddDisconnectedClientInfo(records.records(), records.count(), disconnected.out())) {
        call.Error("GetDisconnectedClientInfoList failed.");
        records.GiveBack();
        return call.Failed();
      }
    }
    records.GiveBack();

    // Error 11 leaves no record to count.
    error = 0;
    found = records.Select(kSelectClientType, CT_AV_CLIENT, &error);
    if (!found && !NoneMatched(error)) {
      return call.Fail("DBGetClientsFor failed for client type av.");
    }
    for (const CLIENTTABLEREC& rec : records) {
      if (IsProtected(rec)) CountProtected(rec, dwThresholdHours, s);
    }
    records.GiveBack();

    s.pDisconnectedList = disconnected.Release();
    std::memcpy(static_cast<void*>(pSummary), &s, sizeof(s));
    return call.Done();
  });
}

ROSTER_API ReleaseClientTableSummary(CLIENTTABLESUMMARY* pSummary) {
  using namespace roster;
  return RunExport(Frame("ReleaseClientTableSummary"), [&](Call& call) {
    if (pSummary == nullptr) return call.RefuseNull();
    FreeDisconnectedClientList(pSummary->pDisconnectedList);
    return call.Done();
  });
}

// The record query asks for protected clients (client type 1), as the loop
// behind it counts only those.
ROSTER_API GetClientTableSummaryEx(CLIENTTABLESUMMARYEX* pSummary, DWORD dwThresholdHours,
                                   DWORD* pdwError) {
  using namespace roster;
  return RunExport(Frame("GetClientTableSummaryEx"), [&](Call& call) {
    if (pdwError == nullptr || pSummary == nullptr) return call.RefuseNull();
    DWORD counts[kDashboardCountCount] = {};
    if (!DBGetClientCountForDashbord(counts, dwThresholdHours, pdwError)) {
      return call.Fail("DBGetClientCountForDashbord failed");
    }
    summary::RecordList records;
    if (!records.Select(kSelectClientType, CT_AV_CLIENT, pdwError)) {
      return call.Fail("DBGetClientsFor failed for client type av.");
    }
    for (const CLIENTTABLEREC& rec : records) {
      if (!IsProtected(rec) || (rec.caInfo.dwClientType & CT_AV_CLIENT) == 0) continue;
      if (IsClientUpToDate(&rec, dwThresholdHours) == 1) {
        ++counts[kDashboardUpToDate];
      } else {
        ++counts[kDashboardOutdated];
      }
    }
    records.GiveBack();
    CLIENTTABLESUMMARYEX s;
    s.dwDashboardA = counts[kDashboardTotal];
    s.dwDashboardB = counts[kDashboardConnected];
    s.dwDashboardC = counts[kDashboardDisconnected];
    s.dwUpToDateClients = counts[kDashboardUpToDate];
    s.dwOutdatedClients = counts[kDashboardOutdated];
    s.dwDashboardD = counts[kDashboardInactive];
    s.dwDashboardE = counts[kDashboardAttention];
    std::memcpy(static_cast<void*>(pSummary), &s, sizeof(s));
    return call.Done();
  });
}

}  // extern "C"
