// Client records in the client database, keyed by GUID: add (insert, or
// update when the GUID is taken), whole and per-sub-record reads and writes,
// delete, and the group/policy changes. No lock of ours is taken; every
// database call of a function shares one local error value, zeroed first.
// A call that makes more than one database call runs them in one bracket
// (store/bracket.h): the whole record is read in one snapshot and written
// all or nothing, and a read-modify-write serialises with the merge.
#include <cstring>

#include "frame/frame.h"
#include "outside/clientdb.h"
#include "roster/roster.h"
#include "store/bracket.h"
#include "store/guid_key.h"
#include "store/guid_store.h"

namespace roster {
namespace {

using store::RecordHasGuid;
using store::TakeGroupPolicy;

// A sub-record read into a zeroed working copy; the caller's buffer is
// written only when the read succeeded. The failure text keeps the line of
// the export that names it.
template <class Part, class DbGet>
Outcome GetPart(Call& call, const char* pcszGuid, Part* out, DbGet dbGet, Here failFormat) {
  DWORD error = 0;
  if (pcszGuid == nullptr || out == nullptr) return call.RefuseNull();
  Part part{};
  if (!dbGet(pcszGuid, &part, &error)) return call.FailDb(failFormat, error);
  std::memcpy(static_cast<void*>(out), &part, sizeof(Part));
  return call.Done();
}

template <class Part, class DbSet>
Outcome SetPart(Call& call, const char* pcszGuid, const Part* in, DbSet dbSet, Here failFormat) {
  DWORD error = 0;
  if (pcszGuid == nullptr || in == nullptr) return call.RefuseNull();
  if (!dbSet(pcszGuid, in, &error)) return call.FailDb(failFormat, error);
  return call.Done();
}

// Read-modify-write of the agent sub-record: the group, and the policy when
// one is given. Nothing else of the record changes.
Outcome MoveClient(Call& call, const char* pcszGuid, WORD wGroupID, const WORD* pwPolicyID) {
  DWORD error = 0;
  if (pcszGuid == nullptr) return call.RefuseNull();
  store::DbBracket bracket;
  if (!bracket.begun()) return call.FailDb(store::kBeginFailedText, bracket.error());
  CAINFO info{};
  if (!DBGetClientInfo(pcszGuid, &info, &error)) return call.Fail("DBGetClientInfo failed");
  info.wGroupID = wGroupID;
  if (pwPolicyID != nullptr) info.wPolicyID = *pwPolicyID;
  if (!DBSetClientInfo(pcszGuid, &info, &error)) return call.Fail("DBSetClientInfo failed");
  if (!bracket.Commit()) return call.FailDb(store::kEndFailedText, bracket.error());
  return call.Done();
}

}  // namespace

namespace store {

BOOLEAN AddRecordByGuid(const char* pcszGuid, const CLIENTTABLEREC* pRec, DWORD* error) {
  return RunExport(Frame("AddClientTableRecByGUID"), [&](Call& call) {
    if (pcszGuid == nullptr || pRec == nullptr) {
      *error = kDbErrorInvalidArgument;
      return call.RefuseNull();
    }
    if (!RecordHasGuid(*pRec, pcszGuid)) {
      *error = kDbErrorKeyMismatch;
      return call.Fail(kInvalidGuidText);
    }
    // The insert and its fallback update are one step: nobody else's
    // delete or add comes between them.
    DbBracket bracket;
    if (!bracket.begun()) {
      *error = bracket.error();
      return call.FailDb(kBeginFailedText, *error);
    }
    if (DBInsertClientRecord(pRec, error)) {
      if (!bracket.Commit()) return call.FailDb(kEndFailedText, *error = bracket.error());
      return call.Done();
    }
    if (*error != kDbErrorRecordExists) {
      return call.FailDb("DBInsertClientRecord failed. Error = (%lu)", *error);
    }
    call.Error(kRecordExistsText);
    if (!DBUpdateClientRecord(pcszGuid, pRec, 0, error)) {
      return call.Fail("DBUpdateClientRecord failed");
    }
    if (!bracket.Commit()) return call.FailDb(kEndFailedText, *error = bracket.error());
    return call.DoneQuiet();
  });
}

BOOLEAN ReadRecordByGuid(const char* pcszGuid, CLIENTTABLEREC* pRec, ReadFailure* why) {
  return RunExport(Frame("GetClientTableRecByGUID"), [&](Call& call) {
    DWORD& error = why->error;
    if (pcszGuid == nullptr || pRec == nullptr) {
      error = kDbErrorInvalidArgument;
      return call.RefuseNull();
    }
    // One snapshot: the four reads see one version of the client and group,
    // without the write lock, so that readers never wait for each other.
    DbBracket bracket(BracketKind::kRead);
    if (!bracket.begun()) return call.FailDb(kBeginReadFailedText, error = bracket.error());
    CAINFO agent{};
    OSINFO os{};
    AVINFO av{};
    GROUPDETAILS group{};
    if (!DBGetClientInfo(pcszGuid, &agent, &error)) {
      why->noClient = error == kDbErrorNoRecord;
      return call.FailDb("DBGetClientInfo failed. Error = (%lu)", error);
    }
    if (!DBGetGroupDetails(agent.wGroupID, &group, &error)) {
      return call.FailDb("DBGetGroupDetails failed. Error = (%lu)", error);
    }
    TakeGroupPolicy(agent, group);
    if (!DBGetAVInfo(pcszGuid, &av, &error)) {
      return call.FailDb("DBGetAVInfo failed. Error = (%lu)", error);
    }
    if (!DBGetOSInfo(pcszGuid, &os, &error)) {
      return call.FailDb("GetOSInfo failed. Error = (%lu)", error);
    }
    // Only now, so that a failed read leaves the caller's record as it was.
    std::memcpy(static_cast<void*>(&pRec->caInfo), &agent, sizeof(CAINFO));
    std::memcpy(static_cast<void*>(&pRec->osInfo), &os, sizeof(OSINFO));
    std::memcpy(static_cast<void*>(&pRec->avInfo), &av, sizeof(AVINFO));
    return call.Done();
  });
}

}  // namespace store
}  // namespace roster

extern "C" {

ROSTER_API AddClientTableRecByGUID(const char* pcszGuid, const CLIENTTABLEREC* pRec) {
  DWORD error = 0;
  return roster::store::AddRecordByGuid(pcszGuid, pRec, &error);
}

ROSTER_API GetClientTableRecByGUID(const char* pcszGuid, CLIENTTABLEREC* pRec) {
  roster::store::ReadFailure why;
  return roster::store::ReadRecordByGuid(pcszGuid, pRec, &why);
}

ROSTER_API DeleteClientTableRecByGUID(const char* pcszGuid) {
  using namespace roster;
  return RunExport(Frame("DeleteClientTableRecByGUID"), [&](Call& call) {
    DWORD error = 0;
    if (pcszGuid == nullptr) return call.RefuseNull();
    if (!DBDeleteClientRecord(pcszGuid, &error)) return call.Fail("DeleteClientRecord failed");
    return call.Done();
  });
}

// The agent sub-record as stored: its policy is not replaced by the group's.
ROSTER_API GetClientAgentInfoByGUID(const char* pcszGuid, CAINFO* pCAInfo) {
  using namespace roster;
  return RunExport(Frame("GetClientAgentInfoByGUID"), [&](Call& call) {
    return GetPart(call, pcszGuid, pCAInfo, DBGetClientInfo, "GetClientInfo failed. Error = (%lu)");
  });
}

ROSTER_API GetClientOSInfoByGUID(const char* pcszGuid, OSINFO* pOSInfo) {
  using namespace roster;
  return RunExport(Frame("GetClientOSInfoByGUID"), [&](Call& call) {
    return GetPart(call, pcszGuid, pOSInfo, DBGetOSInfo, "DBGetOSInfo failed. Error = (%lu)");
  });
}

ROSTER_API GetClientAVInfoByGUID(const char* pcszGuid, AVINFO* pAVInfo) {
  using namespace roster;
  return RunExport(Frame("GetClientAVInfoByGUID"), [&](Call& call) {
    return GetPart(call, pcszGuid, pAVInfo, DBGetAVInfo, "DBGetAVInfo failed. Error = (%lu)");
  });
}

// Agent, AV, OS, all or nothing: a failure keeps the stored record as it
// was. The database refuses a record that does not carry the key's GUID.
ROSTER_API SetClientTableRecByGUID(const char* pcszGuid, const CLIENTTABLEREC* pRec) {
  using namespace roster;
  return RunExport(Frame("SetClientTableRecByGUID"), [&](Call& call) {
    DWORD error = 0;
    if (pcszGuid == nullptr || pRec == nullptr) return call.RefuseNull();
    store::DbBracket bracket;
    if (!bracket.begun()) return call.FailDb(store::kBeginFailedText, bracket.error());
    if (!DBSetClientInfo(pcszGuid, &pRec->caInfo, &error)) {
      return call.FailDb("DBSetClientInfo failed. Error = (%lu)", error);
    }
    if (!DBSetAVInfo(pcszGuid, &pRec->avInfo, &error)) {
      return call.FailDb("DBSetAVInfo failed. Error = (%lu)", error);
    }
    if (!DBSetOSInfo(pcszGuid, &pRec->osInfo, &error)) {
      return call.FailDb("DBSetOSInfo failed. Error = (%lu)", error);
    }
    if (!bracket.Commit()) return call.FailDb(store::kEndFailedText, bracket.error());
    return call.Done();
  });
}

ROSTER_API SetClientAgentInfoByGUID(const char* pcszGuid, const CAINFO* pCAInfo) {
  return SetClientAgentInfoByGUIDEx(pcszGuid, pCAInfo, 0);
}

// dwValue means something to the database only; it is passed on as given.
ROSTER_API SetClientAgentInfoByGUIDEx(const char* pcszGuid, const CAINFO* pCAInfo, DWORD dwValue) {
  using namespace roster;
  return RunExport(Frame("SetClientAgentInfoByGUIDEx"), [&](Call& call) {
    const auto dbSet = [dwValue](const char* guid, const CAINFO* info, DWORD* error) {
      return DBSetClientInfoEx(guid, info, dwValue, error);
    };
    return SetPart(call, pcszGuid, pCAInfo, dbSet, "DBSetClientInfoEx failed. Error = (%lu)");
  });
}

ROSTER_API SetClientOSInfoByGUID(const char* pcszGuid, const OSINFO* pOSInfo) {
  using namespace roster;
  return RunExport(Frame("SetClientOSInfoByGUID"), [&](Call& call) {
    return SetPart(call, pcszGuid, pOSInfo, DBSetOSInfo, "DBSetOSInfo failed. Error = (%lu)");
  });
}

ROSTER_API SetClientAVInfoByGUID(const char* pcszGuid, const AVINFO* pAVInfo) {
  using namespace roster;
  return RunExport(Frame("SetClientAVInfoByGUID"), [&](Call& call) {
    return SetPart(call, pcszGuid, pAVInfo, DBSetAVInfo, "DBSetAVInfo failed. Error = (%lu)");
  });
}

ROSTER_API SetClientGroupIDByGUID(const char* pcszGuid, WORD wGroupID) {
  using namespace roster;
  return RunExport(Frame("SetClientGroupIDByGUID"),
                   [&](Call& call) { return MoveClient(call, pcszGuid, wGroupID, nullptr); });
}

ROSTER_API ChangePolicyAndGroupForClientByGuid(const char* pcszGuid, WORD wGroupID,
                                               WORD wPolicyID) {
  using namespace roster;
  return RunExport(Frame("ChangePolicyAndGroupForClientByGuid"),
                   [&](Call& call) { return MoveClient(call, pcszGuid, wGroupID, &wPolicyID); });
}

}  // extern "C"
