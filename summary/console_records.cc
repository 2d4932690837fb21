// The two records the dashboard shows on their own: the console server's
// (its product version and last update) and the update manager's (address,
// name, GUID and whether it acts as update manager). The first record of the
// client type is taken.
#include <cstddef>
#include <cstring>

#include "frame/frame.h"
#include "outside/clientdb.h"
#include "roster/roster.h"
#include "summary/record_list.h"
#include "summary/text_copy.h"

extern "C" {

ROSTER_API GetAdminScannerVerInfo(CLIENTVERSION* pVersion, CLIENTTIME* pLastUpdate,
                                  WORD* pwVersionWord) {
  using namespace roster;
  return RunExport(Frame("GetAdminScannerVerInfo"), [&](Call& call) {
    if (pVersion == nullptr || pLastUpdate == nullptr || pwVersionWord == nullptr) {
      return call.RefuseNull();
    }
    summary::RecordList records;
    DWORD error = 0;
    if (!records.Select(kSelectClientType, CT_CONSOLE_SERVER, &error) || records.count() == 0) {
      return call.FailDb("DBGetClientsFor failed or zero clients. Error = (%lu)", error);
    }
    const AVINFO& av = records.records()[0].avInfo;
    const CLIENTVERSION version = av.verProduct;
    const CLIENTTIME lastUpdate = av.stLastUpdate;
    std::memcpy(static_cast<void*>(pVersion), &version, sizeof(version));
    std::memcpy(static_cast<void*>(pLastUpdate), &lastUpdate, sizeof(lastUpdate));
    *pwVersionWord = version.wPart[2];
    records.GiveBack();
    return call.Done();
  });
}

// The name is cut to the caller's capacity (terminator included; 0 writes
// nothing), the GUID copied only when there is a buffer for it.
ROSTER_API GetUpdateManagerInfo(DWORD* pdwIPAddress, BYTE* pbStatusFlag, WCHAR* pwszComputerName,
                                const DWORD* pcchComputerName, char* pszClientGUID,
                                DWORD /*dwUnused*/) {
  using namespace roster;
  return RunExport(Frame("GetUpdateManagerInfo"), [&](Call& call) {
    if (pdwIPAddress == nullptr || pbStatusFlag == nullptr || pwszComputerName == nullptr ||
        pcchComputerName == nullptr) {
      return call.RefuseNull();
    }
    summary::RecordList records;
    DWORD error = 0;
    if (!records.Select(kSelectClientType, CT_UPDATE_MANAGER, &error) || records.count() == 0) {
      return call.FailDb("DBGetClientsFor failed or zero records. Error = (%lu)", error);
    }
    *pbStatusFlag = 0;
    call.Info("Required Record Found");
    const CAINFO& agent = records.records()[0].caInfo;
    *pdwIPAddress = agent.dwIPAddress;
    summary::CopyTextCut<WCHAR>(pwszComputerName, *pcchComputerName,
                                summary::BytesAt(agent, offsetof(CAINFO, wszComputerName)),
                                CLIENT_NAME_CCH);
    if (pszClientGUID != nullptr) {
      summary::CopyTextCut<char>(pszClientGUID, CLIENT_GUID_CB, agent.szClientGUID, CLIENT_GUID_CB);
    }
    if ((agent.dwStatus & CS_UPDATE_MANAGER_FLAG) != 0) *pbStatusFlag = 1;
    records.GiveBack();
    return call.Done();
  });
}

}  // extern "C"
