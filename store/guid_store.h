// The whole-record reads and the adds of the GUID-keyed stores, as the merge
// uses them: traced as their exports, but telling the caller why they failed.
#ifndef ROSTER_STORE_GUID_STORE_H_
#define ROSTER_STORE_GUID_STORE_H_

#include "roster/record.h"

namespace roster::store {

// Why a whole-record read failed: the failing call's error value, and
// whether it was the client's own read that found no such client.
struct ReadFailure {
  DWORD error = 0;
  bool noClient = false;
};

// GetClientTableRecByGUID / RpGetClientTableRecByGUID.
BOOLEAN ReadRecordByGuid(const char* pcszGuid, CLIENTTABLEREC* pRec, ReadFailure* why);
BOOLEAN RpReadRecordByGuid(const char* pcszGuid, CLIENTTABLEREC* pRec, ReadFailure* why);
// AddClientTableRecByGUID / RpAddClientTableRecByGUID; *error gets the
// failing call's error value (kDbErrorKeyMismatch for a report filed under
// another GUID).
BOOLEAN AddRecordByGuid(const char* pcszGuid, const CLIENTTABLEREC* pRec, DWORD* error);
BOOLEAN RpAddRecordByGuid(const char* pcszGuid, const CLIENTTABLEREC* pRec, DWORD* error);

}  // namespace roster::store

#endif  // ROSTER_STORE_GUID_STORE_H_
