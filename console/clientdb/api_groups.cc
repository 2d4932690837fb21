// Exported calls: groups and the per-OS statistics.
#include "console/clientdb/api.h"

using clientdb::Backend;
using clientdb::Call;
using clientdb::Fail;

extern "C" {

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetGroupDetails(WORD wGroupID, GROUPDETAILS* pDetails,
                                                    DWORD* pdwError) {
  if (pDetails == nullptr) return Fail(pdwError, kDbErrorInvalidArgument);
  return Call(pdwError, [&](Backend& b) { return b.GetGroup(wGroupID, pDetails); });
}

// The group's ID and policy are the ones in the details.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBAddGroup(const GROUPDETAILS* pDetails, DWORD* pdwError) {
  if (pDetails == nullptr) return Fail(pdwError, kDbErrorInvalidArgument);
  return Call(pdwError, [&](Backend& b) { return b.AddGroup(*pDetails); });
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBSetGroupDetails(const GROUPDETAILS* pDetails, DWORD* pdwError) {
  if (pDetails == nullptr) return Fail(pdwError, kDbErrorInvalidArgument);
  return Call(pdwError, [&](Backend& b) { return b.SetGroup(*pDetails); });
}

// Refused while the group has clients (either side): each of them must stay
// readable whole, which needs its group.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBDeleteGroup(WORD wGroupID, DWORD* pdwError) {
  return Call(pdwError, [&](Backend& b) { return b.DeleteGroup(wGroupID); });
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBAddOrvStatisticsData(const WCHAR* pwszOSVersion,
                                                         DWORD* pdwError) {
  std::u16string os;
  if (DWORD error = clientdb::CheckWide(pwszOSVersion, &os)) return Fail(pdwError, error);
  return Call(pdwError, [&](Backend& b) { return b.RefreshOsStatistics(os); });
}

}  // extern "C"
