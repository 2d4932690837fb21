// The whole-table operations: they count the client database, read the file
// record by record by position, and write each changed record back to the
// position it was read from. The guard is taken once per step, never across
// the loop.
#include <cstring>

#include "frame/compare.h"
#include "frame/frame.h"
#include "roster/roster.h"
#include "table/keyed_ops.h"
#include "table/virus_log.h"
#include "table/write_back.h"

namespace roster {
namespace {

// SetClientGroupIDByName (no policy) and ChangePolicyAndGroupForClient.
BOOLEAN ChangeGroupByName(const FrameSpec& row, const WCHAR* name, WORD wGroupID,
                          const WORD* wPolicyID) {
  return RunExport(row, [&](Call& call) {
    if (name == nullptr) return call.RefuseNull();
    DWORD count = 0;
    if (!GetClientTableRecordCount(&count)) return call.Fail("GetClientTableRecordCount Failed");
    CLIENTTABLEREC rec;
    for (DWORD i = 0; i < count; ++i) {
      std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
      // Records changed before this position stay changed.
      if (!GetClientTableRec(i, &rec)) return call.Fail("GetClientTableRec Failed");
      const StoredName readName(rec.caInfo);
      if (!EqualFoldingAsciiCase(name, readName.units, CLIENT_NAME_CCH)) continue;
      call.Error("Group ID matched for client:");
      call.TraceWideText(kTraceError, readName.units);
      rec.caInfo.wGroupID = wGroupID;
      if (wPolicyID != nullptr) rec.caInfo.wPolicyID = *wPolicyID;
      // SetClientAgentInfoByName refuses an empty name; so does the write
      // that takes its place.
      if (readName.units[0] == 0) {
        call.Error("Invalid computer name");
        return call.Fail("SetClientAgentInfoByName Failed");
      }
      // In place of SetClientAgentInfoByName: the agent part goes back to
      // this position, not to the first record of the name.
      if (WriteBackAt(call, i, readName.units, rec, kAgentPart) == WriteBack::kFailed) {
        return call.Fail("SetClientAgentInfoByName Failed");
      }
    }
    return call.Done();
  });
}

}  // namespace
}  // namespace roster

using roster::Frame;

extern "C" {

ROSTER_API ResetVirusLogAllClients(void) {
  using namespace roster;
  return RunExport(Frame("ResetVirusLogAllClients"), [&](Call& call) {
    DWORD count = 0;
    if (!GetClientTableRecordCount(&count)) return call.Fail("GetClientTableRecordCount Failed");
    CLIENTTABLEREC rec;
    for (DWORD i = 0; i < count; ++i) {
      std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
      if (!GetClientTableRec(i, &rec)) {
        call.Error("GetClientTableRec Failed");
        continue;
      }
      const DWORD newCount = rec.avInfo.dwNewVirusCount;
      if (newCount == 0) {
        call.Error("New virus count is 0 for this client");
        continue;
      }
      rec.avInfo.dwPrevVirusCount = newCount;
      rec.avInfo.dwNewVirusCount = 0;
      // A folder that cannot be had keeps the file, not the counts.
      DeleteVirusLogFile(call, rec.avInfo);
      rec.avInfo.szVirusLogFile[0] = 0;
      // In place of AddClientTableRecByName: the record goes back to this
      // position, not to the first record of its name.
      call.Info("Calling AddClientTableRecByName");
      if (WriteBackAt(call, i, StoredName(rec.caInfo).units, rec, kWholeRecord) ==
          WriteBack::kFailed) {
        call.Error("AddClientTableRecByName Failed.");
      }
    }
    return call.Done();
  });
}

ROSTER_API SetClientGroupIDByName(const WCHAR* name, WORD wGroupID) {
  return roster::ChangeGroupByName(Frame("SetClientGroupIDByName"), name, wGroupID, nullptr);
}

ROSTER_API ChangePolicyAndGroupForClient(const WCHAR* name, WORD wGroupID, WORD wPolicyID) {
  return roster::ChangeGroupByName(Frame("ChangePolicyAndGroupForClient"), name, wGroupID,
                                   &wPolicyID);
}

}  // extern "C"
