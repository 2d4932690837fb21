// Exported calls: the dashboard's history of counts.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "console/clientdb/api.h"
#include "console/clientdb/lists.h"

using clientdb::Backend;
using clientdb::Call;
using clientdb::Fail;
using clientdb::ListBuffer;
using clientdb::ListKind;

namespace {

constexpr int64_t kSecondsPerDay = 86400;

}  // namespace

extern "C" {

// The cutoff is worked out here, before the store is touched; dwKeepDays of 0 means no cutoff.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBAddSummarySnapshot(const SUMMARYSNAPSHOT* pSnapshot,
                                                       DWORD dwKeepDays, DWORD* pdwError) {
  if (pSnapshot == nullptr) return Fail(pdwError, kDbErrorInvalidArgument);
  SUMMARYSNAPSHOT snapshot;
  std::memcpy(&snapshot, pSnapshot, sizeof(snapshot));
  // Counted back from the snapshot's time, or from now when that lies
  // ahead (a clock set wrong must not take the whole history with it).
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const int64_t from = std::min(snapshot.tTime, now);
  // Widened before multiplying: in 32 bits the product would wrap from 49,711 days on, while the
  // largest DWORD fits easily in 64.
  const int64_t keep = static_cast<int64_t>(dwKeepDays) * kSecondsPerDay;
  // INT64_MIN has no time before it. The comparison keeps from - keep from overflowing for a far
  // negative tTime. With tTime 1,000,000 and 7 days, keep is 604,800 and the cutoff 395,200.
  const int64_t dropBefore = dwKeepDays == 0 || from < INT64_MIN + keep ? INT64_MIN : from - keep;
  return Call(pdwError, [&](Backend& b) { return b.AddSnapshot(snapshot, dropBefore); });
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetSummarySnapshots(int64_t tSince, SUMMARYSNAPSHOT** ppList,
                                                        DWORD* pdwCount, DWORD* pdwError) {
  if (ppList == nullptr || pdwCount == nullptr) return Fail(pdwError, kDbErrorInvalidArgument);
  *ppList = nullptr;
  *pdwCount = 0;
  return Call(pdwError, [&](Backend& b) {
    ListBuffer list(sizeof(SUMMARYSNAPSHOT));
    if (DWORD error = b.GetSnapshots(tSince, &list)) return error;
    // An empty history succeeds, leaving the null list and zero count set above.
    if (list.count() == 0) return DWORD{0};
    const DWORD n = static_cast<DWORD>(list.count());
    void* block = list.Publish(ListKind::kSnapshots);
    // The outputs are assigned only past this check, so a failed call never leaves a count without
    // a list.
    if (block == nullptr) return kDbErrorNoMemory;
    *ppList = static_cast<SUMMARYSNAPSHOT*>(block);
    *pdwCount = n;
    return DWORD{0};
  });
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBFreeSummarySnapshots(SUMMARYSNAPSHOT* pList) {
  // A null list succeeds; otherwise the kind must match the one given to Publish.
  return pList == nullptr || clientdb::ReleaseList(pList, ListKind::kSnapshots) ? 1 : 0;
}

}  // extern "C"
