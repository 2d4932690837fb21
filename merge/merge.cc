// MergeAndUpdateClientRecordEx: folds a client's report into its stored
// record as a three-way merge (previous report, new report, stored record),
// writes it back and refreshes the per-OS statistics when they depend on
// what changed. g_MergeLock serialises every merge of the process; the fetch,
// the compare and the write-back (or the add) are one bracket in the
// database, so that merges of one client serialise across processes too.
#include <cstddef>
#include <cstring>

#include "frame/frame.h"
#include "frame/locks.h"
#include "frame/packed_text.h"
#include "merge/field_merge.h"
#include "merge/field_table.h"
#include "outside/clientdb.h"
#include "roster/roster.h"
#include "store/bracket.h"
#include "store/guid_store.h"

namespace roster {
namespace {

using merge::MergeFlags;

// bReplication 1 is the replication side; any other value the ordinary one.
constexpr BOOLEAN kReplicationSide = 1;

// The bracket's commit failed: nothing of the merge was kept.
Outcome EndFailed(Call& call, const store::DbBracket& bracket, DWORD* pdwError) {
  *pdwError = bracket.error();
  return call.Fail("DBEndTransaction failed.");
}

// A record's OS text as a terminated, aligned copy for the database: the
// field may sit at any address and need not hold a terminator.
PackedText OSVersionText(const CLIENTTABLEREC& rec) {
  return PackedText::At(rec, offsetof(CLIENTTABLEREC, osInfo.wszOSVersion));
}

// The client has no stored record, so the report is the record. The add
// ends the bracket; the statistics come after it.
Outcome AddNewClient(Call& call, store::DbBracket& bracket, const char* pcszGuid,
                     const CLIENTTABLEREC& updated, bool replication, DWORD* pdwError) {
  if (replication) {
    call.Error("RpGetClientTableRecByGUID failed.");
    if (!store::RpAddRecordByGuid(pcszGuid, &updated, pdwError)) {
      return call.Fail("RpAddClientTableRecByGUID failed.");
    }
    if (!bracket.Commit()) return EndFailed(call, bracket, pdwError);
    return call.DoneQuiet();
  }
  call.Error("GetClientTableRecByGUID failed.");
  if (!store::AddRecordByGuid(pcszGuid, &updated, pdwError)) {
    return call.Fail("AddClientTableRecByGUID failed.");
  }
  if (!bracket.Commit()) return EndFailed(call, bracket, pdwError);
  const PackedText os = OSVersionText(updated);
  if (!DBAddOrvStatisticsData(os.units, pdwError)) {
    call.TraceF(kTraceError, "DBAddOrvStatisticsData failed. Error (%lu) but not returning..",
                *pdwError);
  }
  return call.DoneQuiet();
}

// Step 11: the new OS first, then the old one when the OS changed.
void RefreshStatistics(Call& call, const CLIENTTABLEREC& merged, const CLIENTTABLEREC& previous,
                       const MergeFlags& flags, DWORD* pdwError) {
  if (flags.statistics || flags.osChanged) {
    const PackedText os = OSVersionText(merged);
    if (!DBAddOrvStatisticsData(os.units, pdwError)) {
      call.TraceF(kTraceError,
                  "DBAddOrvStatisticsData failed for new OS. Error (%lu) but not returning..",
                  *pdwError);
    }
  }
  if (flags.osChanged) {
    const PackedText os = OSVersionText(previous);
    if (!DBAddOrvStatisticsData(os.units, pdwError)) {
      call.TraceF(kTraceError,
                  "DBAddOrvStatisticsData failed for old OS. Error (%lu) but not returning..",
                  *pdwError);
    }
  }
}

}  // namespace
}  // namespace roster

extern "C" ROSTER_EXPORT BOOLEAN ROSTER_CALL MergeAndUpdateClientRecordEx(
    const char* pcszGuid, const CLIENTTABLEREC* pcRec, const CLIENTTABLEREC* pcUpdatedRec,
    BOOLEAN bReplication, DWORD* pdwError) {
  using namespace roster;
  return RunExport(Frame("MergeAndUpdateClientRecordEx"), [&](Call& call) {
    CLIENTTABLEREC clientRec;
    std::memset(static_cast<void*>(&clientRec), 0, sizeof(clientRec));
    if (pdwError == nullptr) return call.RefuseNull();
    if (pcszGuid == nullptr || pcUpdatedRec == nullptr) {
      return call.Fail("Invalid parameter (NULL == pcszGuid || NULL == pcUpdatedRec).");
    }
    const bool replication = bReplication == kReplicationSide;

    CriticalSectionHold hold(g_MergeLock);  // left on every return below
    store::DbBracket bracket;               // rolled back on every return below but the commits
    if (!bracket.begun()) {
      *pdwError = bracket.error();
      return call.Fail("DBBeginTransaction failed.");
    }

    store::ReadFailure why;
    const BOOLEAN fetched = replication ? store::RpReadRecordByGuid(pcszGuid, &clientRec, &why)
                                        : store::ReadRecordByGuid(pcszGuid, &clientRec, &why);
    if (!fetched && why.noClient) {
      return AddNewClient(call, bracket, pcszGuid, *pcUpdatedRec, replication, pdwError);
    }
    // Any other failure: the client may well be stored, and an add would
    // overwrite what the console changed in it.
    if (!fetched) {
      *pdwError = why.error;
      return call.Fail(replication ? "RpGetClientTableRecByGUID failed."
                                   : "GetClientTableRecByGUID failed.");
    }
    if (pcRec == nullptr) return call.Fail("Invalid parameter (NULL == pcRec).");

    MergeFlags flags;
    call.Error("Merging Client Info.");
    merge::MergeSubRecord(call, merge::SubRecord::kAgent, *pcRec, *pcUpdatedRec, clientRec, flags);
    call.Info("Merging Client AV Info.");
    merge::MergeSubRecord(call, merge::SubRecord::kAV, *pcRec, *pcUpdatedRec, clientRec, flags);
    call.Error("Merging Client OS Info.");
    merge::MergeSubRecord(call, merge::SubRecord::kOS, *pcRec, *pcUpdatedRec, clientRec, flags);

    if (replication) {
      if (!RpDBUpdateClientTableRecByGUID(pcszGuid, &clientRec, pdwError)) {
        return call.Fail("RpDBUpdateClientTableRecByGUID failed.");
      }
      if (!bracket.Commit()) return EndFailed(call, bracket, pdwError);
      return call.Done();
    }
    const BOOLEAN tellStatus =
        (clientRec.caInfo.dwStatus & (CS_DB_WRITE_FLAG_A | CS_DB_WRITE_FLAG_B)) != 0;
    if (!DBUpdateClientRecord(pcszGuid, &clientRec, tellStatus, pdwError)) {
      return call.Fail("DBUpdateClientRecord failed.");
    }
    if (!bracket.Commit()) return EndFailed(call, bracket, pdwError);
    RefreshStatistics(call, clientRec, *pcRec, flags, pdwError);
    return call.Done();
  });
}

extern "C" ROSTER_EXPORT BOOLEAN ROSTER_CALL
MergeAndUpdateClientRecord(const char* pcszGuid, const CLIENTTABLEREC* pcRec,
                           const CLIENTTABLEREC* pcUpdatedRec, DWORD* pdwError) {
  return MergeAndUpdateClientRecordEx(pcszGuid, pcRec, pcUpdatedRec, 0, pdwError);
}
