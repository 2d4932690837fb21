// Bulk changes over the clients of one group, in the client database: move
// them all into another group, or mark them all for a policy update when the
// group's policy is not the one named. The group's policy is compared once;
// then each client is changed and stored in the database's order, stopping
// at the first failure with no undo. A client deleted or moved to another
// group since the list was read is passed over.
#include <cstring>

#include "frame/frame.h"
#include "outside/clientdb.h"
#include "roster/roster.h"
#include "store/bracket.h"

namespace roster {
namespace {

// The group's client list, given back to the database on every path.
class GroupClients {
 public:
  GroupClients() = default;
  ~GroupClients() {
    if (list_ != nullptr) DBFreeClientTableRecords(list_);
  }
  GroupClients(const GroupClients&) = delete;
  GroupClients& operator=(const GroupClients&) = delete;

  bool Read(WORD wGroupID, DWORD* error) {
    const WORD value = wGroupID;
    return DBGetClientsFor(kSelectGroup, &value, sizeof(value), 0, &list_, &count_, error) != 0;
  }
  DWORD count() const { return list_ != nullptr ? count_ : 0; }
  const CLIENTTABLEREC& operator[](DWORD i) const { return list_[i]; }

 private:
  CLIENTTABLEREC* list_ = nullptr;
  DWORD count_ = 0;
};

struct ClientChange {
  WORD wGroupID;           // the group the client is taken from
  const WORD* pwNewGroup;  // the group it goes to; null: it stays
  bool policyChanged;      // raise the policy-changed pending task
};

// One client's read-modify-write. The agent sub-record is read again rather
// than taken from the list, so that whatever else changed in it since the
// list was read is kept; a client that has left the group meanwhile is left
// alone, and so is one that is gone (a removal of inactive clients running
// at the same time). These calls are the client's whole step, to run as one
// atomic step of the database. False when a call failed (traced).
bool ChangeClient(Call& call, const char* pcszGuid, const ClientChange& change) {
  DWORD error = 0;
  store::DbBracket bracket;
  if (!bracket.begun()) {
    call.TraceF(kTraceError, store::kBeginFailedText, bracket.error());
    return false;
  }
  CAINFO info{};
  if (!DBGetClientInfo(pcszGuid, &info, &error)) {
    if (error == kDbErrorNoRecord) return true;
    call.Error("DBGetClientInfo Failed");
    return false;
  }
  if (info.wGroupID != change.wGroupID) return true;
  if (change.pwNewGroup != nullptr) info.wGroupID = *change.pwNewGroup;
  if (change.policyChanged) {
    call.Info("Policy ID not same");
    info.dwfOfflineTask = info.dwfOfflineTask | AS_OFFLINE_PENDING_TASK_POLICY_CHANGED;
  }
  call.Info("before calling SetClientAgentInfoByName");
  error = 0;
  if (!DBSetClientInfo(pcszGuid, &info, &error)) {
    call.Error("DBSetClientInfo Failed");
    return false;
  }
  if (!bracket.Commit()) {
    call.TraceF(kTraceError, store::kEndFailedText, bracket.error());
    return false;
  }
  return true;
}

// pwNewGroupID null: only the policy mark, and only when the policy differs.
Outcome ChangeGroupClients(Call& call, WORD wGroupID, WORD wPolicyID, const WORD* pwNewGroupID) {
  call.TraceF(kTraceInfo, "GROUPID = %u POLICY = %u", static_cast<unsigned>(wGroupID),
              static_cast<unsigned>(wPolicyID));
  DWORD error = 0;
  GROUPDETAILS group{};
  if (!DBGetGroupDetails(wGroupID, &group, &error)) return call.Fail("DBGetGroupDetails Failed");
  const ClientChange change{wGroupID, pwNewGroupID, group.wPolicyID != wPolicyID};
  GroupClients clients;
  // A group without clients is error 11, a failure like any other.
  if (!clients.Read(wGroupID, &error)) return call.Fail("DBGetClientsFor Failed");
  if (change.pwNewGroup == nullptr && !change.policyChanged) return call.Done();
  for (DWORD i = 0; i < clients.count(); ++i) {
    if (!ChangeClient(call, clients[i].caInfo.szClientGUID, change)) return call.Failed();
  }
  return call.Done();
}

}  // namespace
}  // namespace roster

extern "C" {

// The clients' wPolicyID stays: the pending task tells them of the change.
ROSTER_API ChangeClientsGroupIDAndPolicyID(WORD wGroupID, WORD wNewGroupID, WORD wPolicyID) {
  using namespace roster;
  return RunExport(Frame("ChangeClientsGroupIDAndPolicyID"), [&](Call& call) {
    return ChangeGroupClients(call, wGroupID, wPolicyID, &wNewGroupID);
  });
}

ROSTER_API ChangePolicyForGroupClients(WORD wGroupID, WORD wPolicyID) {
  using namespace roster;
  return RunExport(Frame("ChangePolicyForGroupClients"), [&](Call& call) {
    return ChangeGroupClients(call, wGroupID, wPolicyID, nullptr);
  });
}

}  // extern "C"
