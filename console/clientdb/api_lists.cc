// Exported calls that hand out lists, and the calls that give them back.
#include <cstdint>
#include <cstring>

#include "console/clientdb/api.h"

using clientdb::Backend;
using clientdb::Call;
using clientdb::Fail;
using clientdb::ListBuffer;
using clientdb::ListKind;
using clientdb::Selector;

namespace {

// Hands a filled buffer out. An empty one is error 11 unless `emptyIsOk`,
// with a null list and a count of 0 either way.
template <typename T>
DWORD HandOut(ListBuffer* list, ListKind kind, bool emptyIsOk, T** out, DWORD* count) {
  if (list->count() == 0) return emptyIsOk ? 0 : kDbErrorNoRecord;
  const DWORD n = static_cast<DWORD>(list->count());
  void* block = list->Publish(kind);
  if (block == nullptr) return kDbErrorNoMemory;
  *out = static_cast<T*>(block);
  if (count != nullptr) *count = n;
  return 0;
}

BOOLEAN Release(void* list, ListKind kind) {
  return list == nullptr || clientdb::ReleaseList(list, kind) ? 1 : 0;
}

}  // namespace

extern "C" {

// Positions count from 0 in the order the clients were added; both ends are
// inclusive and the range may reach past the last client. An empty range
// succeeds with no list: an empty table is a snapshot like any other.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetClientRecordRange(DWORD dwFirst, DWORD dwLast,
                                                         CLIENTTABLEREC** ppList, DWORD* pdwCount,
                                                         DWORD* pdwError) {
  if (ppList == nullptr || pdwCount == nullptr) return Fail(pdwError, kDbErrorInvalidArgument);
  *ppList = nullptr;
  *pdwCount = 0;
  if (dwFirst > dwLast) return Fail(pdwError, kDbErrorInvalidArgument);
  return Call(pdwError, [&](Backend& b) {
    ListBuffer list(sizeof(CLIENTTABLEREC));
    if (DWORD error = b.GetClientRange(dwFirst, dwLast, &list)) return error;
    return HandOut(&list, ListKind::kRecords, true, ppList, pdwCount);
  });
}

// Pages by key: the records added after the one whose key is *pqwKey (0:
// from the first), at most dwMaxCount; *pqwKey becomes the last one's key.
// No position is counted, so a page costs the same anywhere in the table,
// and clients added or deleted meanwhile move no other client in or out of
// the pages still to come. No more records succeeds with no list.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetClientRecordsAfter(QWORD* pqwKey, DWORD dwMaxCount,
                                                          CLIENTTABLEREC** ppList, DWORD* pdwCount,
                                                          DWORD* pdwError) {
  if (pqwKey == nullptr || ppList == nullptr || pdwCount == nullptr) {
    return Fail(pdwError, kDbErrorInvalidArgument);
  }
  *ppList = nullptr;
  *pdwCount = 0;
  if (dwMaxCount == 0 || *pqwKey > static_cast<QWORD>(INT64_MAX)) {
    return Fail(pdwError, kDbErrorInvalidArgument);
  }
  return Call(pdwError, [&](Backend& b) {
    ListBuffer list(sizeof(CLIENTTABLEREC));
    int64_t key = static_cast<int64_t>(*pqwKey);
    if (DWORD error = b.GetClientsAfter(&key, dwMaxCount, &list)) return error;
    if (DWORD error = HandOut(&list, ListKind::kRecords, true, ppList, pdwCount)) return error;
    *pqwKey = static_cast<QWORD>(key);
    return DWORD{0};
  });
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetClientsFor(DWORD dwKind, const void* pValue, DWORD cbValue,
                                                  DWORD dwFlag, CLIENTTABLEREC** ppList,
                                                  DWORD* pdwCount, DWORD* pdwError) {
  if (ppList == nullptr || pdwCount == nullptr) return Fail(pdwError, kDbErrorInvalidArgument);
  *ppList = nullptr;
  *pdwCount = 0;
  Selector selector;
  if (DWORD error = clientdb::CheckSelector(dwKind, pValue, cbValue, dwFlag != 0, &selector)) {
    return Fail(pdwError, error);
  }
  return Call(pdwError, [&](Backend& b) {
    ListBuffer list(sizeof(CLIENTTABLEREC));
    if (DWORD error = b.GetClientsFor(selector, &list)) return error;
    return HandOut(&list, ListKind::kRecords, false, ppList, pdwCount);
  });
}

// No flag argument: kind 9 selects the clients that have every bit.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetClientsInfoFor(DWORD dwKind, const void* pValue,
                                                      DWORD cbValue, void** ppInfo, DWORD* pdwCount,
                                                      DWORD* pdwError) {
  if (ppInfo == nullptr || pdwCount == nullptr) return Fail(pdwError, kDbErrorInvalidArgument);
  *ppInfo = nullptr;
  *pdwCount = 0;
  Selector selector;
  if (DWORD error = clientdb::CheckSelector(dwKind, pValue, cbValue, true, &selector)) {
    return Fail(pdwError, error);
  }
  return Call(pdwError, [&](Backend& b) {
    ListBuffer list(sizeof(CLIENTINFO));
    if (DWORD error = b.GetClientInfosFor(selector, &list)) return error;
    return HandOut(&list, ListKind::kClientInfo, false, ppInfo, pdwCount);
  });
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetOrvStatisticsData(void** ppOrvStatData, DWORD* pdwError) {
  if (ppOrvStatData == nullptr) return Fail(pdwError, kDbErrorInvalidArgument);
  *ppOrvStatData = nullptr;
  return Call(pdwError, [&](Backend& b) {
    ListBuffer list(sizeof(ORVSTATENTRY), offsetof(ORVSTATISTICSDATA, aEntry));
    if (DWORD error = b.GetOsStatistics(&list)) return error;
    return HandOut<void>(&list, ListKind::kStatistics, false, ppOrvStatData, nullptr);
  });
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetEnumeratedDevicesByComputer(const WCHAR* pwszComputerName,
                                                                   DEVICEINFO** ppList,
                                                                   DWORD* pdwCount,
                                                                   DWORD* pdwError) {
  if (ppList == nullptr || pdwCount == nullptr) return Fail(pdwError, kDbErrorInvalidArgument);
  *ppList = nullptr;
  *pdwCount = 0;
  std::u16string computer;
  if (DWORD error = clientdb::CheckName(pwszComputerName, &computer)) {
    return Fail(pdwError, error);
  }
  return Call(pdwError, [&](Backend& b) {
    ListBuffer list(sizeof(DEVICEINFO));
    if (DWORD error = b.GetDevices(computer, &list)) return error;
    return HandOut(&list, ListKind::kDevices, false, ppList, pdwCount);
  });
}

// A null list is nothing to give back. A pointer that is not a live list of
// the call's kind is refused and nothing is freed.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBFreeClientTableRecords(CLIENTTABLEREC* pList) {
  return Release(pList, ListKind::kRecords);
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBFreeClientInfo(void* pInfo) {
  return Release(pInfo, ListKind::kClientInfo);
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetGroupList(GROUPLISTENTRY** ppList, DWORD* pdwCount,
                                                 DWORD* pdwError) {
  if (ppList == nullptr || pdwCount == nullptr) return Fail(pdwError, kDbErrorInvalidArgument);
  *ppList = nullptr;
  *pdwCount = 0;
  return Call(pdwError, [&](Backend& b) {
    ListBuffer list(sizeof(GROUPLISTENTRY));
    if (DWORD error = b.ListGroups(&list)) return error;
    return HandOut(&list, ListKind::kGroups, true, ppList, pdwCount);
  });
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBFreeGroupList(GROUPLISTENTRY* pList) {
  return Release(pList, ListKind::kGroups);
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBFreeEnumeratedDevices(DEVICEINFO* pList) {
  return Release(pList, ListKind::kDevices);
}

// The second argument is reserved and not read. Statistics are never
// handed out as null, so a null block is refused like any other foreign one.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBFreeOrvStatisticsData(void* pOrvStatData, DBARG,
                                                          DWORD* pdwError) {
  if (pdwError == nullptr) return 0;
  if (pOrvStatData == nullptr || !clientdb::ReleaseList(pOrvStatData, ListKind::kStatistics)) {
    return Fail(pdwError, kDbErrorInvalidArgument);
  }
  return 1;
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetClientCountForDashbord(DWORD* pCounts,
                                                              DWORD dwThresholdHours,
                                                              DWORD* pdwError) {
  if (pCounts == nullptr) return Fail(pdwError, kDbErrorInvalidArgument);
  return Call(pdwError, [&](Backend& b) {
    DWORD counts[kDashboardCountCount] = {};
    if (DWORD error = b.CountForDashboard(dwThresholdHours, counts)) return error;
    std::memcpy(pCounts, counts, sizeof(counts));
    return DWORD{0};
  });
}

}  // extern "C"
