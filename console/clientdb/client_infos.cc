// The list fields of DBGetClientsInfoFor, taken from the whole records
// that the store selects: one copy for every backend.
#include <cstring>

#include "console/clientdb/backend.h"
#include "console/clientdb/derived.h"

namespace clientdb {

// Selects whole records into a temporary list through the store's own GetClientsFor, then copies
// the list fields of each into `infos` in the same order. If that succeeds with no records, this
// returns 0 and appends nothing.
DWORD Backend::GetClientInfosFor(const Selector& selector, ListBuffer* infos) {
  ListBuffer records(sizeof(CLIENTTABLEREC));
  if (DWORD error = GetClientsFor(selector, &records)) return error;
  const CLIENTTABLEREC* rec = static_cast<const CLIENTTABLEREC*>(records.header());
  for (size_t i = 0; i < records.count(); ++i, ++rec) {
    CLIENTINFO* info = static_cast<CLIENTINFO*>(infos->Append());
    // Entries appended before the failure stay in `infos`, so the caller must not take the list as
    // complete.
    if (info == nullptr) return kDbErrorNoMemory;
    const CAINFO& ca = rec->caInfo;
    std::memcpy(info->szClientGUID, ca.szClientGUID, sizeof(info->szClientGUID));
    // The length is the destination's size, so the field in CAINFO must be at least as wide as the
    // one in CLIENTINFO.
    std::memcpy(info->wszComputerName, FieldBytes(ca, offsetof(CAINFO, wszComputerName)),
                sizeof(info->wszComputerName));
    std::memcpy(info->wszDomainName, FieldBytes(ca, offsetof(CAINFO, wszDomainName)),
                sizeof(info->wszDomainName));
    info->dwIPAddress = ca.dwIPAddress;
    info->dwClientType = ca.dwClientType;
    info->dwStatus = ca.dwStatus;
    info->wGroupID = ca.wGroupID;
    info->wPolicyID = ca.wPolicyID;
    info->stLastConnection = ca.stLastConnection;
    std::memcpy(info->wszOSVersion, FieldBytes(rec->osInfo, offsetof(OSINFO, wszOSVersion)),
                sizeof(info->wszOSVersion));
  }
  return 0;
}

}  // namespace clientdb
