// The whole-table operations: they ask the client database for its count
// (a failure there still ends them), visit the records the table's header
// counts one by one by position, and apply their own fields to each chosen
// record where it is at the time of the write. The guard is taken once per
// step, never across the loop.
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
    DWORD clients = 0;
    if (!GetClientTableRecordCount(&clients)) return call.Fail("GetClientTableRecordCount Failed");
    DWORD count = 0;
    if (!CountedRecords(call, &count)) return call.Failed();
    CLIENTTABLEREC rec;
    for (DWORD i = 0; i < count; ++i) {
      std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
      // Records changed before this position stay changed.
      if (!GetClientTableRec(i, &rec)) return call.Fail("GetClientTableRec Failed");
      const PackedText readName = StoredName(rec.caInfo);
      if (!EqualFoldingAsciiCase(name, readName.units, CLIENT_NAME_CCH)) continue;
      call.Error("Group ID matched for client:");
      call.TraceWideText(kTraceError, readName.units);
      // SetClientAgentInfoByName refuses an empty name; so does the write
      // that takes its place.
      if (readName.units[0] == 0) {
        call.Error("Invalid computer name");
        return call.Fail("SetClientAgentInfoByName Failed");
      }
      // In place of SetClientAgentInfoByName: only the group and policy
      // words go to this record, not the whole agent part to the first
      // record of the name.
      const auto setGroup = [&](CLIENTTABLEREC& current) {
        current.caInfo.wGroupID = wGroupID;
        if (wPolicyID != nullptr) current.caInfo.wPolicyID = *wPolicyID;
      };
      if (WriteBackAt(call, i, rec, setGroup, kAgentPart) == WriteBack::kFailed) {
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
    DWORD clients = 0;
    if (!GetClientTableRecordCount(&clients)) return call.Fail("GetClientTableRecordCount Failed");
    DWORD count = 0;
    if (!CountedRecords(call, &count)) return call.Failed();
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
      // A folder that cannot be had keeps the file, not the counts.
      VirusLogFile log;
      log.Locate(call, rec.avInfo);
      // In place of AddClientTableRecByName: only the counts and the log
      // name go to this record, not the whole record to the first record
      // of its name.
      const auto reset = [newCount](CLIENTTABLEREC& current) {
        current.avInfo.dwPrevVirusCount = newCount;
        current.avInfo.dwNewVirusCount = 0;
        current.avInfo.szVirusLogFile[0] = 0;
      };
      call.Info("Calling AddClientTableRecByName");
      const WriteBack written = WriteBackAt(call, i, rec, reset, kAVPart);
      if (written == WriteBack::kFailed) call.Error("AddClientTableRecByName Failed.");
      // Only a record that no longer names the file lets it go.
      if (written == WriteBack::kWritten) log.Delete();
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
