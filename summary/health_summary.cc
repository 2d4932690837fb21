// GetORVHealthSummary: the dashboard's health panel, gathered from the
// client database, the network enumerator, the report service and the
// update status reader. A sibling module that cannot be loaded, or lacks an
// entry point, ends the call; what a loaded module fails to answer is
// traced and left 0, so the panel shows what could be gathered.
// The decisions taken here are listed in summary/README.md.
#include "frame/frame.h"
#include "outside/clientdb.h"
#include "outside/conpaths.h"
#include "outside/health_modules.h"
#include "roster/health.h"
#include "summary/health_figures.h"
#include "summary/health_load.h"
#include "summary/health_virus_db.h"

extern "C" ROSTER_EXPORT BOOLEAN ROSTER_CALL IsClientUpToDate(const CLIENTTABLEREC* pRec,
                                                              DWORD dwThresholdHours);

namespace roster {
namespace {

// The client query of the protection state counted on the panel.
constexpr DWORD kSecurityProtectionMask = 0x441;

// A record list of the client database, given back when it goes.
struct RecordList {
  CLIENTTABLEREC* records = nullptr;
  DWORD count = 0;
  ~RecordList() {
    if (records != nullptr) DBFreeClientTableRecords(records);
  }
};

// A report handler, given back with FreeReportObject when it goes.
class HandlerHold {
 public:
  HandlerHold(PFNFREEREPORTOBJECT freeReportObject, DWORD type)
      : free_(freeReportObject), type_(type) {}
  ~HandlerHold() {
    if (handler_ != nullptr) free_(type_, handler_);
  }
  HandlerHold(const HandlerHold&) = delete;
  HandlerHold& operator=(const HandlerHold&) = delete;
  void** out() { return &handler_; }
  void* get() const { return handler_; }
  // What a failed CreateReportObject left is no handler to give back.
  void Drop() { handler_ = nullptr; }

 private:
  PFNFREEREPORTOBJECT free_;
  DWORD type_;
  void* handler_ = nullptr;
};

// The update status list, given back with FreeStatusInfo when it goes.
class StatusListHold {
 public:
  explicit StatusListHold(PFNFREESTATUSINFO freeStatusInfo) : free_(freeStatusInfo) {}
  ~StatusListHold() {
    if (list_ != nullptr) free_(&list_);
  }
  StatusListHold(const StatusListHold&) = delete;
  StatusListHold& operator=(const StatusListHold&) = delete;
  UMSTATUSNODE** out() { return &list_; }
  const UMSTATUSNODE* get() const { return list_; }
  // What a failed ReadStatusInfo left is no list to give back.
  void Drop() { list_ = nullptr; }

 private:
  PFNFREESTATUSINFO free_;
  UMSTATUSNODE* list_ = nullptr;
};

// Unprotected machines on the network. False: the call ends (traced).
bool CountUnprotected(Call& call, HEALTHSUMMARY* s, DWORD managed) {
  ModuleHold netenum(LoadDllFromCgiDir(kNetEnumModule));
  if (!netenum) {
    call.Error("LoadDllFromCgiDir Failed (DLL_NETENUM)...");
    return false;
  }
  auto getUnprotected = netenum.Entry<PFNGETUNPROTECTEDMACHINES>("GetUnprotectedMachines");
  if (getUnprotected == nullptr) {
    call.Error("GetProcAddress fail for GetUnprotectedMachines");
    return false;
  }
  // Once loaded, the enumerator stays in the process.
  netenum.Keep();
  UNPROTECTEDINFO info{};
  DWORD unprotected = 0;
  if (getUnprotected(&info)) {
    unprotected = info.dwUnprotected;
  } else {
    call.Error("GetUnprotectedMachines failed");
  }
  // Wraps at 2^32; a total of 0 then gives a managed share of 0.
  s->dwTotalMachines = managed + unprotected;
  if (managed > 0) {
    s->dwManagedClients = managed;
    s->bManagedPercent = Percent(managed, s->dwTotalMachines);
  }
  return true;
}

void CountOutdated(Call& call, HEALTHSUMMARY* s, DWORD dwThresholdHours) {
  RecordList list;
  const DWORD type = CT_AV_CLIENT;
  DWORD error = 0;
  if (!DBGetClientsFor(kSelectClientType, &type, sizeof type, 0, &list.records, &list.count,
                       &error)) {
    if (error != kDbErrorNoRecord) call.Error("DBGetClientsFor failed for client type av.");
    return;
  }
  WORD outdated = 0;
  for (DWORD i = 0; i < list.count; ++i) {
    const CLIENTTABLEREC& rec = list.records[i];
    if ((rec.avInfo.wAVFlags & AV_FLAG_PRODUCT_PRESENT) != 0 &&
        IsClientUpToDate(&rec, dwThresholdHours) != 1) {
      outdated = CountOneMore(outdated);
    }
  }
  s->wOutdatedClients = outdated;
}

// The report handler's counts.
void ReadReportHandler(Call& call, HEALTHSUMMARY* s, DWORD managed, IReportHandler* handler) {
  DWORD error = 0;
  DWORD count = 0;
  if (!handler->ops->GetReportData(handler, &count, &error)) {
    call.Error("GetReportData failed");
    count = 0;
  }
  if (managed > 0) {
    s->dwReportCount = count;
    s->bReportPercent = Percent(count, managed);
  }
  void* data = nullptr;
  if (handler->ops->GetReportDataEx(handler, kReportDataKindHealth, 0, &data, &error) &&
      data != nullptr) {
    if (managed > 0) {
      DWORD exCount = 0;
      std::memcpy(&exCount, data, sizeof exCount);
      s->dwReportExCount = exCount;
      s->bReportExPercent = Percent(exCount, managed);
    }
    handler->ops->FreeReportData(handler, kReportDataKindHealth, 0, data);
  } else {
    call.TraceF(kTraceError, "GetReportDataEx failed with error (%d)", error);
  }
}

void ReadCloudHandler(Call& call, HEALTHSUMMARY* s, DWORD managed, ICloudReportHandler* handler) {
  DWORD count = 0;
  if (!handler->ops->GetMachineCntAffectedInLast24Hours(handler, &count)) {
    call.Error("GetMachineCntAffectedInLast24Hours failed");
    count = 0;
  }
  if (managed > 0) {
    s->dwAffectedLast24Hours = count;
    s->bAffectedPercent = Percent(count, managed);
  }
}

// The report service's counts. False: the call ends (traced).
bool ReadReportService(Call& call, HEALTHSUMMARY* s, DWORD managed) {
  ModuleHold rptsvc(LoadDllFromAdminRootDir(kReportServiceModule));
  if (!rptsvc) {
    call.Error("LoadDllFromAdminRootDir Failed...");
    return false;
  }
  auto createReportObject = rptsvc.Entry<PFNCREATEREPORTOBJECT>(kCreateReportObjectName);
  if (createReportObject == nullptr) {
    call.Error("GetProcAddress fail for CreateReportObject");
    return false;
  }
  auto freeReportObject = rptsvc.Entry<PFNFREEREPORTOBJECT>(kFreeReportObjectName);
  if (freeReportObject == nullptr) {
    call.Error("GetProcAddress fail for FreeReportObject");
    return false;
  }
  {
    HandlerHold report(freeReportObject, kReportObjectHandler);
    if (!createReportObject(kReportObjectHandler, report.out()) || report.get() == nullptr) {
      call.Error("CreateReportObject failed OR NULL == pIReportHandler");
      report.Drop();
    } else {
      ReadReportHandler(call, s, managed, static_cast<IReportHandler*>(report.get()));
    }
  }
  {
    HandlerHold cloud(freeReportObject, kReportObjectCloudHandler);
    if (!createReportObject(kReportObjectCloudHandler, cloud.out()) || cloud.get() == nullptr) {
      call.Error("CreateReportObject failed OR NULL == pICloudReportHandler");
      cloud.Drop();
    } else {
      ReadCloudHandler(call, s, managed, static_cast<ICloudReportHandler*>(cloud.get()));
    }
  }
  return true;
}

// The virus database age. False: the call ends (traced). An unconvertible
// date throws; the holds give list and module back on the way out.
bool ReadVirusDb(Call& call, HEALTHSUMMARY* s) {
  ModuleHold umstat(LoadDllFromAdminRootDir(kUmStatModule));
  if (!umstat) {
    call.Error("LoadLibrary failed for UMSTATDLL.");
    return false;
  }
  auto readStatusInfo = umstat.Entry<PFNREADSTATUSINFO>("ReadStatusInfo");
  if (readStatusInfo == nullptr) {
    call.Error("GetProcAddress failed for ReadStatusInfo.");
    return false;
  }
  auto freeStatusInfo = umstat.Entry<PFNFREESTATUSINFO>("FreeStatusInfo");
  if (freeStatusInfo == nullptr) {
    call.Error("GetProcAddress failed for FreeStatusInfo.");
    return false;
  }
  WCHAR path[MAX_PATH] = {};
  if (!GetAdmnConConfigDir(path, sizeof path)) {
    call.Error("GetAdmnConConfigDir failed.");
    return false;
  }
  // A path cut short names no file; the reader then fails and says so.
  port::StringCchCatW(path, MAX_PATH, u"" UMSTATUS_FILE_NAME);
  call.TraceWithText(kTraceInfo, "FilePath of umstatus.dat: %S", path);
  StatusListHold list(freeStatusInfo);
  if (!readStatusInfo(path, list.out()) || list.get() == nullptr) {
    call.Error("pfnReadStatusInfo failed.");
    list.Drop();
    return true;
  }
  if (std::optional<WORD> days = VirusDbAgeDays(call, list.get())) s->wVirusDbAgeDays = *days;
  return true;
}

void CountProtected(Call& call, HEALTHSUMMARY* s, DWORD managed) {
  RecordList list;
  const DWORD mask = kSecurityProtectionMask;
  DWORD error = 0;
  DWORD count = 0;
  if (DBGetClientsFor(kSelectOfflineTask, &mask, sizeof mask, 1, &list.records, &list.count,
                      &error)) {
    count = list.count;
  } else {
    call.Error("DBGetClientsFor failed (bySecurityProtection).");
  }
  if (managed > 0) {
    s->dwProtectionCount = count;
    s->bProtectionPercent = Percent(count, managed);
  }
}

}  // namespace
}  // namespace roster

using namespace roster;

extern "C" ROSTER_EXPORT BOOLEAN ROSTER_CALL GetORVHealthSummary(HEALTHSUMMARY* pSummary,
                                                                 DWORD dwThresholdHours) {
  return RunExport(Frame("GetORVHealthSummary"), [&](Call& call) {
    if (pSummary == nullptr) return call.RefuseNull();
    std::memset(pSummary, 0, sizeof *pSummary);
    DWORD managed = 0;
    DWORD error = 0;
    if (!DBGetClientRecordCount(&managed, &error))
      return call.Fail("DBGetClientRecordCount failed");
    if (!CountUnprotected(call, pSummary, managed)) return call.Failed();
    CountOutdated(call, pSummary, dwThresholdHours);
    if (!ReadReportService(call, pSummary, managed)) return call.Failed();
    if (!ReadVirusDb(call, pSummary)) return call.Failed();
    CountProtected(call, pSummary, managed);
    return call.Done();
  });
}
