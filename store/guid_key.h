// What the GUID-keyed stores share: the check of a record's own GUID against
// the key it is filed under, and the group's policy put into a record.
#ifndef ROSTER_STORE_GUID_KEY_H_
#define ROSTER_STORE_GUID_KEY_H_

#include "frame/compare.h"
#include "outside/clientdb.h"
#include "roster/record.h"

namespace roster::store {

inline constexpr const char* kInvalidGuidText = "Invalid GUID";
inline constexpr const char* kRecordExistsText = "Record already exists. So updating..";

// The key and the record's szClientGUID, letters A to Z folded. A record GUID
// that fills its field without a terminator matches no key.
inline bool RecordHasGuid(const CLIENTTABLEREC& rec, const char* pcszGuid) {
  return EqualFoldingAsciiCase(pcszGuid, rec.caInfo.szClientGUID, CLIENT_GUID_CB);
}

// A record read whole carries its group's current policy, not the stored one.
inline void TakeGroupPolicy(CAINFO& info, const GROUPDETAILS& group) {
  info.wPolicyID = group.wPolicyID;
}

}  // namespace roster::store

#endif  // ROSTER_STORE_GUID_KEY_H_
