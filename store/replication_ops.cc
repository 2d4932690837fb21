// The replication side of the client database: the same records as the
// GUID-keyed store, each travelling whole in one RpDB call. The read lets the
// database write straight into the caller's record, so a failure after that
// call leaves the record filled: with 0 it must not be used. The read and
// the add make two database calls, in one bracket (store/bracket.h).
#include <cstring>

#include "frame/frame.h"
#include "outside/clientdb.h"
#include "roster/roster.h"
#include "store/bracket.h"
#include "store/guid_key.h"
#include "store/guid_store.h"

namespace roster::store {

BOOLEAN RpAddRecordByGuid(const char* pcszGuid, const CLIENTTABLEREC* pRec, DWORD* error) {
  return RunExport(Frame("RpAddClientTableRecByGUID"), [&](Call& call) {
    if (pcszGuid == nullptr || pRec == nullptr) {
      *error = kDbErrorInvalidArgument;
      return call.RefuseNull();
    }
    if (!RecordHasGuid(*pRec, pcszGuid)) {
      *error = kDbErrorKeyMismatch;
      return call.Fail(kInvalidGuidText);
    }
    DbBracket bracket;
    if (!bracket.begun()) {
      *error = bracket.error();
      return call.FailDb(kBeginFailedText, *error);
    }
    if (RpDBAddClientTableRecByGUID(pRec, error)) {
      if (!bracket.Commit()) return call.FailDb(kEndFailedText, *error = bracket.error());
      return call.Done();
    }
    if (*error != kDbErrorRecordExists) {
      return call.FailDb("RpDBAddClientTableRecByGUID failed. Error = (%lu)", *error);
    }
    call.Error(kRecordExistsText);
    if (!RpDBUpdateClientTableRecByGUID(pcszGuid, pRec, error)) {
      return call.Fail("RpDBUpdateClientTableRecByGUID failed");
    }
    if (!bracket.Commit()) return call.FailDb(kEndFailedText, *error = bracket.error());
    return call.DoneQuiet();
  });
}

BOOLEAN RpReadRecordByGuid(const char* pcszGuid, CLIENTTABLEREC* pRec, ReadFailure* why) {
  return RunExport(Frame("RpGetClientTableRecByGUID"), [&](Call& call) {
    DWORD& error = why->error;
    if (pcszGuid == nullptr || pRec == nullptr) {
      error = kDbErrorInvalidArgument;
      return call.RefuseNull();
    }
    // The record and its group's policy from one snapshot.
    DbBracket bracket(BracketKind::kRead);
    if (!bracket.begun()) return call.FailDb(kBeginReadFailedText, error = bracket.error());
    // A database that leaves the group unwritten has the policy of group 0
    // looked up, never the caller's leftover.
    pRec->caInfo.wGroupID = 0;
    if (!RpDBGetClientTableRecByGUID(pcszGuid, pRec, &error)) {
      why->noClient = error == kDbErrorNoRecord;
      return call.FailDb("RpDBGetClientTableRecByGUID failed. Error = (%lu)", error);
    }
    GROUPDETAILS group{};
    if (!DBGetGroupDetails(pRec->caInfo.wGroupID, &group, &error)) {
      return call.FailDb("DBGetGroupDetails failed. Error = (%lu)", error);
    }
    TakeGroupPolicy(pRec->caInfo, group);
    return call.Done();
  });
}

}  // namespace roster::store

extern "C" {

ROSTER_API RpAddClientTableRecByGUID(const char* pcszGuid, const CLIENTTABLEREC* pRec) {
  DWORD error = 0;
  return roster::store::RpAddRecordByGuid(pcszGuid, pRec, &error);
}

ROSTER_API RpDeleteClientRecord(const char* pcszGuid) {
  using namespace roster;
  return RunExport(Frame("RpDeleteClientRecord"), [&](Call& call) {
    DWORD error = 0;
    if (pcszGuid == nullptr) return call.RefuseNull();
    if (!RpDBDeleteClientRecord(pcszGuid, &error)) {
      return call.Fail("RpDBDeleteClientRecord failed");
    }
    return call.Done();
  });
}

ROSTER_API RpGetClientRecordCount(DWORD* pCount) {
  using namespace roster;
  return RunExport(Frame("RpGetClientRecordCount"), [&](Call& call) {
    DWORD error = 0;
    if (pCount == nullptr) return call.RefuseNull();
    if (!RpDBGetClientRecordCount(pCount, &error)) {
      return call.FailDb("RpDBGetClientRecordCount failed. Error = (%lu)", error);
    }
    return call.Done();
  });
}

ROSTER_API RpGetClientTableRecByGUID(const char* pcszGuid, CLIENTTABLEREC* pRec) {
  roster::store::ReadFailure why;
  return roster::store::RpReadRecordByGuid(pcszGuid, pRec, &why);
}

ROSTER_API RpMoveClientTableRecByGUIDs(const void* pvGuids) {
  using namespace roster;
  return RunExport(Frame("RpMoveClientTableRecByGUIDs"), [&](Call& call) {
    DWORD error = 0;
    if (pvGuids == nullptr) return call.RefuseNull();
    if (!RpDBMoveClientTableRecByGUIDs(pvGuids, &error)) {
      return call.FailDb("RpDBMoveClientTableRecByGUIDs failed. Error = (%lu)", error);
    }
    return call.Done();
  });
}

// One database call, so one transaction. The database refuses a record that
// does not carry the key's GUID.
ROSTER_API RpUpdateClientTableRecByGUID(const char* pcszGuid, const CLIENTTABLEREC* pRec) {
  using namespace roster;
  return RunExport(Frame("RpUpdateClientTableRecByGUID"), [&](Call& call) {
    DWORD error = 0;
    if (pcszGuid == nullptr || pRec == nullptr) return call.RefuseNull();
    if (!RpDBUpdateClientTableRecByGUID(pcszGuid, pRec, &error)) {
      return call.FailDb("RpDBUpdateClientTableRecByGUID failed. Error = (%lu)", error);
    }
    return call.Done();
  });
}

ROSTER_API RpGetClientRecords(void* pvResult, const void* pvParam) {
  using namespace roster;
  return RunExport(Frame("RpGetClientRecords"), [&](Call& call) {
    DWORD error = 0;
    if (pvResult == nullptr || pvParam == nullptr) return call.RefuseNull();
    // A failed call leaves the result's leading 32-bit value 0.
    const DWORD none = 0;
    std::memcpy(pvResult, &none, sizeof(none));
    if (!RpDBGetClientRecords(pvResult, pvParam, &error)) {
      return call.FailDb("RpDBGetClientRecords failed. Error = %lu", error);
    }
    return call.Done();
  });
}

ROSTER_API RpRemoveDuplicateClients(void) {
  using namespace roster;
  return RunExport(Frame("RpRemoveDuplicateClients"), [&](Call& call) {
    DWORD error = 0;
    if (!RpDBRemoveDuplicateClients(&error)) return call.Fail("RpDBRemoveDuplicateClients failed");
    return call.Done();
  });
}

}  // extern "C"
