// Client database operations that the console's web programs reach through
// this library: grouped lists and their frees, the domain test, per-OS
// statistics, single-column and replication-side data, action records and
// enumerated devices. Each adds only the frame: its null checks, the
// database call with the caller's arguments unchanged, and its failure line
// with the error value (the caller's *pdwError, or one of its own set to 0
// before the call). Nothing handed out is read here.
#include <cstring>

#include "frame/frame.h"
#include "outside/clientdb.h"
#include "roster/clientdb_types.h"
#include "roster/roster.h"

namespace roster {
namespace {

// A level-2 failure line: the frees and the domain test.
Outcome FailQuiet(Call& call, Here text) {
  call.Info(text);
  return call.Failed();
}

// The vector's first and just-past-the-last pointers, read as bytes (the
// structure is packed and the caller's copy may be unaligned).
bool HasNoDevices(const void* pDevices) {
  const auto* bytes = static_cast<const BYTE*>(pDevices);
  uintptr_t first = 0;
  uintptr_t last = 0;
  std::memcpy(&first, bytes + offsetof(ENUMERATEDDEVICES, vtDeviceInfo.pFirst), sizeof(first));
  std::memcpy(&last, bytes + offsetof(ENUMERATEDDEVICES, vtDeviceInfo.pLast), sizeof(last));
  // Only a vector that spans no byte is empty: a span too short for one
  // element is no vector, and the database refuses it with its error value.
  return first == last;
}

}  // namespace
}  // namespace roster

extern "C" {

ROSTER_API GetClientListGroupedBy(DWORD dwKind, const void* pValue, DWORD cbValue, DWORD dwOption,
                                  CLIENTTABLEREC** ppRecords, DWORD* pdwCount) {
  using namespace roster;
  return RunExport(Frame("GetClientListGroupedBy"), [&](Call& call) {
    if (pValue == nullptr || ppRecords == nullptr || pdwCount == nullptr) {
      return call.RefuseNull();
    }
    *ppRecords = nullptr;
    DWORD error = 0;
    if (!DBGetClientsFor(dwKind, pValue, cbValue, dwOption, ppRecords, pdwCount, &error)) {
      return call.FailDb("DBGetClientsFor failed. Error = %lu", error);
    }
    return call.Done();
  });
}

ROSTER_API FreeGroupedClientList(CLIENTTABLEREC* pRecords) {
  using namespace roster;
  return RunExport(Frame("FreeGroupedClientList"), [&](Call& call) {
    if (pRecords == nullptr) return call.RefuseNull();
    if (!DBFreeClientTableRecords(pRecords)) {
      return FailQuiet(call, "DBFreeClientTableRecords failed");
    }
    return call.Done();
  });
}

ROSTER_API IsClientExistInDomain(const void* pvClient, const void* pvDomain) {
  using namespace roster;
  return RunExport(Frame("IsClientExistInDomain"), [&](Call& call) {
    if (pvClient == nullptr || pvDomain == nullptr) return call.RefuseNull();
    DWORD error = 0;
    if (!DBIsClientExistInDomain(pvClient, pvDomain, &error)) {
      return FailQuiet(call, "DBIsClientExistInDomain failed or client not found");
    }
    return call.Done();
  });
}

ROSTER_API GetClientInfoGroupedBy(DWORD dwKind, const void* pValue, DWORD cbValue, void** ppInfo,
                                  DWORD* pdwCount) {
  using namespace roster;
  return RunExport(Frame("GetClientInfoGroupedBy"), [&](Call& call) {
    if (pValue == nullptr || ppInfo == nullptr || pdwCount == nullptr) return call.RefuseNull();
    *ppInfo = nullptr;
    DWORD error = 0;
    if (!DBGetClientsInfoFor(dwKind, pValue, cbValue, ppInfo, pdwCount, &error)) {
      return call.FailDb("DBGetClientsInfoFor failed. Error = %lu", error);
    }
    return call.Done();
  });
}

ROSTER_API FreeGroupedClientInfo(void* pInfo) {
  using namespace roster;
  return RunExport(Frame("FreeGroupedClientInfo"), [&](Call& call) {
    if (pInfo == nullptr) return call.RefuseNull();
    if (!DBFreeClientInfo(pInfo)) return FailQuiet(call, "DBFreeClientInfo failed");
    return call.Done();
  });
}

ROSTER_API RPGetClientData(uintptr_t arg1, uintptr_t arg2, uintptr_t arg3, uintptr_t arg4,
                           uintptr_t arg5, DWORD* pdwError) {
  using namespace roster;
  return RunExport(Frame("RPGetClientData"), [&](Call& call) {
    if (arg1 == 0 || arg4 == 0 || pdwError == nullptr) return call.RefuseNull();
    if (!DBRPGetClientData(arg1, arg2, arg3, arg4, arg5, pdwError)) {
      return call.FailDb("DBRPGetClientData failed. Error = (%u)", *pdwError);
    }
    return call.Done();
  });
}

ROSTER_API RPSetClientData(uintptr_t arg1, uintptr_t arg2, uintptr_t arg3, uintptr_t arg4,
                           uintptr_t arg5, DWORD* pdwError) {
  using namespace roster;
  return RunExport(Frame("RPSetClientData"), [&](Call& call) {
    if (arg1 == 0 || arg4 == 0 || pdwError == nullptr) return call.RefuseNull();
    if (!DBRPSetClientData(arg1, arg2, arg3, arg4, arg5, pdwError)) {
      return call.FailDb("DBRPSetClientData failed. Error = (%u)", *pdwError);
    }
    return call.Done();
  });
}

ROSTER_API SetClientDataByColumn(uintptr_t arg1, uintptr_t arg2, uintptr_t arg3, DWORD* pdwError) {
  using namespace roster;
  return RunExport(Frame("SetClientDataByColumn"), [&](Call& call) {
    if (arg1 == 0 || arg3 == 0 || pdwError == nullptr) return call.RefuseNull();
    if (!DBSetClientDataByColumn(arg1, arg2, arg3, pdwError)) {
      return call.FailDb("DBSetClientDataByColumn failed. Error = (%u)", *pdwError);
    }
    return call.Done();
  });
}

ROSTER_API AddOrvStatisticsData(const WCHAR* pwszOSVersion) {
  using namespace roster;
  return RunExport(Frame("AddOrvStatisticsData"), [&](Call& call) {
    if (pwszOSVersion == nullptr) return call.RefuseNull();
    DWORD error = 0;
    if (!DBAddOrvStatisticsData(pwszOSVersion, &error)) {
      return call.FailDb("DBAddOrvStatisticsData failed. Error (%lu)", error);
    }
    return call.Done();
  });
}

ROSTER_API GetOrvStatisticsData(void** ppOrvStatData) {
  using namespace roster;
  return RunExport(Frame("GetOrvStatisticsData"), [&](Call& call) {
    if (ppOrvStatData == nullptr) return call.RefuseNull();
    DWORD error = 0;
    if (!DBGetOrvStatisticsData(ppOrvStatData, &error)) {
      return call.FailDb("DBGetOrvStatisticsData failed. Error (%lu)", error);
    }
    return call.Done();
  });
}

ROSTER_API FreeOrvStatisticsData(void* pOrvStatData, uintptr_t arg2) {
  using namespace roster;
  return RunExport(Frame("FreeOrvStatisticsData"), [&](Call& call) {
    if (pOrvStatData == nullptr) return call.RefuseNull();
    DWORD error = 0;
    if (!DBFreeOrvStatisticsData(pOrvStatData, arg2, &error)) {
      return call.FailDb("DBFreeOrvStatisticsData failed. Error (%lu)", error);
    }
    return call.Done();
  });
}

ROSTER_API SetClientActionInfo(uintptr_t arg1, uintptr_t arg2, DWORD* pdwError) {
  using namespace roster;
  return RunExport(Frame("SetClientActionInfo"), [&](Call& call) {
    if (pdwError == nullptr || arg1 == 0) return call.RefuseNull();
    if (!DBSetClientActionInfo(arg1, arg2, pdwError)) {
      return call.FailDb("DBSetClientActionInfo failed. Error (%lu)", *pdwError);
    }
    return call.Done();
  });
}

// The first argument may be 0: what it means is the database's to judge.
ROSTER_API UpdateClientActionStatus(uintptr_t arg1, uintptr_t arg2, DWORD* pdwError) {
  using namespace roster;
  return RunExport(Frame("UpdateClientActionStatus"), [&](Call& call) {
    if (pdwError == nullptr) return call.RefuseNull();
    if (!DBUpdateClientActionStatus(arg1, arg2, pdwError)) {
      return call.FailDb("DBUpdateClientActionStatus failed. Error (%lu)", *pdwError);
    }
    return call.Done();
  });
}

// Both pointers are read, so neither may be null.
ROSTER_API WriteEnumeratedDevicesByComputer(const void* pDevices, DWORD* pdwError) {
  using namespace roster;
  return RunExport(Frame("WriteEnumeratedDevicesByComputer"), [&](Call& call) {
    if (pDevices == nullptr || pdwError == nullptr) return call.RefuseNull();
    if (HasNoDevices(pDevices)) {
      call.Error("vtDeviceInfo is empty so returning TRUE.");
      return call.DoneQuiet();
    }
    if (!DBWriteEnumeratedDevicesByComputer(pDevices, pdwError)) {
      return call.FailDb("DBWriteEnumeratedDevicesByComputer failed. Error = (%u)", *pdwError);
    }
    return call.Done();
  });
}

}  // extern "C"
