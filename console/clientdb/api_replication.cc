// Exported calls: the replication side.
#include <vector>

#include "console/clientdb/api.h"

using clientdb::Backend;
using clientdb::Call;
using clientdb::CheckGuid;
using clientdb::CheckRecordGuid;
using clientdb::Fail;
using clientdb::ListBuffer;

extern "C" {

ROSTER_EXPORT BOOLEAN ROSTER_CALL RpDBGetClientTableRecByGUID(const char* pcszGuid,
                                                              CLIENTTABLEREC* pRec,
                                                              DWORD* pdwError) {
  std::string_view guid;
  if (DWORD error = CheckGuid(pcszGuid, &guid)) return Fail(pdwError, error);
  if (pRec == nullptr) return Fail(pdwError, kDbErrorInvalidArgument);
  return Call(pdwError, [&](Backend& b) { return b.RpGetClient(guid, pRec); });
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL RpDBAddClientTableRecByGUID(const CLIENTTABLEREC* pRec,
                                                              DWORD* pdwError) {
  std::string_view guid;
  // The key is taken out of the record itself, so there is no separate GUID argument to compare it
  // with, as there is in the update.
  if (DWORD error = CheckRecordGuid(pRec, &guid)) return Fail(pdwError, error);
  return Call(pdwError, [&](Backend& b) { return b.RpAddClient(guid, *pRec); });
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL RpDBUpdateClientTableRecByGUID(const char* pcszGuid,
                                                                 const CLIENTTABLEREC* pRec,
                                                                 DWORD* pdwError) {
  std::string_view guid;
  if (DWORD error = CheckGuid(pcszGuid, &guid)) return Fail(pdwError, error);
  if (pRec == nullptr) return Fail(pdwError, kDbErrorInvalidArgument);
  // The client is addressed by the GUID argument while the record carries a GUID of its own, so
  // the two are compared first; a non-zero result ends the call before the backend is used.
  if (DWORD error = clientdb::CheckKeyMatches(guid, pRec->caInfo)) return Fail(pdwError, error);
  return Call(pdwError, [&](Backend& b) { return b.RpUpdateClient(guid, *pRec); });
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL RpDBGetClientRecordCount(DWORD* pCount, DWORD* pdwError) {
  if (pCount == nullptr) return Fail(pdwError, kDbErrorInvalidArgument);
  return Call(pdwError, [&](Backend& b) { return b.RpCountClients(pCount); });
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL RpDBDeleteClientRecord(const char* pcszGuid, DWORD* pdwError) {
  std::string_view guid;
  if (DWORD error = CheckGuid(pcszGuid, &guid)) return Fail(pdwError, error);
  return Call(pdwError, [&](Backend& b) { return b.RpDeleteClient(guid); });
}

// pvGuids: an RPGUIDLIST. The named clients leave the replication side for
// the ordinary one (replacing a client there with the same GUID), all in
// one transaction: a GUID that is not on the replication side moves none.
ROSTER_EXPORT BOOLEAN ROSTER_CALL RpDBMoveClientTableRecByGUIDs(const void* pvGuids,
                                                                DWORD* pdwError) {
  const RPGUIDLIST* list = static_cast<const RPGUIDLIST*>(pvGuids);
  if (list == nullptr) return Fail(pdwError, kDbErrorInvalidArgument);
  // The count and the array pointer are read once, so the null check, the allocation and the loop
  // work with the same values.
  const DWORD count = list->dwCount;
  const char* const* names = list->ppszGuids;
  // A null array is accepted when the count is 0: the loop then runs zero times and the lambda
  // returns 0 without asking the backend for a move.
  if (count != 0 && names == nullptr) return Fail(pdwError, kDbErrorInvalidArgument);
  std::vector<std::string_view> guids;
  try {
    // A failed allocation becomes kDbErrorNoMemory instead of an exception leaving this exported
    // function.
    guids.resize(count);
  } catch (const std::bad_alloc&) {
    return Fail(pdwError, kDbErrorNoMemory);
  }
  // The names are all checked before the backend is called, so with three GUIDs and a bad one at
  // index 2 the call fails while the first two are still on the replication side.
  for (DWORD i = 0; i < count; ++i) {
    if (DWORD error = CheckGuid(names[i], &guids[i])) return Fail(pdwError, error);
  }
  return Call(pdwError, [&](Backend& b) { return guids.empty() ? 0 : b.RpMoveToOrdinary(guids); });
}

// pvResult: an RPCLIENTRECORDS that receives the records (given back with
// DBFreeClientTableRecords); pvParam: an RPCLIENTRECORDSPARAM. None in the
// range: error 11 with a count of 0 and no list.
ROSTER_EXPORT BOOLEAN ROSTER_CALL RpDBGetClientRecords(void* pvResult, const void* pvParam,
                                                       DWORD* pdwError) {
  RPCLIENTRECORDS* result = static_cast<RPCLIENTRECORDS*>(pvResult);
  const RPCLIENTRECORDSPARAM* param = static_cast<const RPCLIENTRECORDSPARAM*>(pvParam);
  if (result == nullptr || param == nullptr) return Fail(pdwError, kDbErrorInvalidArgument);
  // Cleared before the store is read, so a later failure leaves a count of 0 and a null list
  // instead of whatever the caller's structure held. A null pvParam fails earlier and leaves the
  // structure as it was.
  result->dwCount = 0;
  result->pRecords = nullptr;
  const DWORD first = param->dwFirst;
  const DWORD maxCount = param->dwMaxCount;
  return Call(pdwError, [&](Backend& b) {
    ListBuffer list(sizeof(CLIENTTABLEREC));
    if (DWORD error = b.RpGetClients(first, maxCount, &list)) return error;
    if (list.count() == 0) return kDbErrorNoRecord;
    const DWORD n = static_cast<DWORD>(list.count());
    void* block = list.Publish(clientdb::ListKind::kRecords);
    if (block == nullptr) return kDbErrorNoMemory;
    // Filled only once Publish has returned a block, so a non-zero count comes with a list to go
    // with it.
    result->pRecords = static_cast<CLIENTTABLEREC*>(block);
    result->dwCount = n;
    // The lambda's return type is deduced, so its returns must agree; a plain 0 would be an int
    // beside the DWORD returned above.
    return DWORD{0};
  });
}

// Duplicates: replication-side clients whose GUID the ordinary side holds.
ROSTER_EXPORT BOOLEAN ROSTER_CALL RpDBRemoveDuplicateClients(DWORD* pdwError) {
  return Call(pdwError, [&](Backend& b) { return b.RpRemoveDuplicates(); });
}

}  // extern "C"
