// Exported calls: clients of the ordinary side, whole and by sub-record.
#include <vector>

#include "console/clientdb/api.h"

using clientdb::Backend;
using clientdb::Call;
using clientdb::CheckGuid;
using clientdb::CheckKeyMatches;
using clientdb::CheckRecordGuid;
using clientdb::Fail;
using clientdb::SubRecord;

namespace {

// The part decides which structure `out` must point to, and the void pointer hides a mismatch from
// the compiler. The typed exported calls below keep the two paired, so a new caller has to pass
// the structure that belongs to its part.
BOOLEAN GetPart(const char* pcszGuid, SubRecord part, void* out, DWORD* pdwError) {
  std::string_view guid;
  if (DWORD error = CheckGuid(pcszGuid, &guid)) return Fail(pdwError, error);
  if (out == nullptr) return Fail(pdwError, kDbErrorInvalidArgument);
  // The lambda uses `guid`, a view into pcszGuid, which works because Call runs it before
  // returning.
  return Call(pdwError, [&](Backend& b) { return b.GetSubRecord(guid, part, out); });
}

// Shared by all the sub-record writes. `agentValue` goes to the backend for every part, but only
// DBSetClientInfoEx lets its caller choose it; the others pass 0.
BOOLEAN SetPart(const char* pcszGuid, SubRecord part, const void* in, DWORD agentValue,
                DWORD* pdwError) {
  std::string_view guid;
  if (DWORD error = CheckGuid(pcszGuid, &guid)) return Fail(pdwError, error);
  if (in == nullptr) return Fail(pdwError, kDbErrorInvalidArgument);
  // Only for kAgent does `in` point to a CAINFO, so both the cast and the key comparison depend on
  // this test. A mismatch is refused before the backend is acquired, which keeps a record from
  // being filed under another client's GUID.
  if (part == SubRecord::kAgent) {
    if (DWORD error = CheckKeyMatches(guid, *static_cast<const CAINFO*>(in))) {
      return Fail(pdwError, error);
    }
  }
  return Call(pdwError, [&](Backend& b) { return b.SetSubRecord(guid, part, in, agentValue); });
}

}  // namespace

extern "C" {

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetClientRecordCount(DWORD* pCount, DWORD* pdwError) {
  // The null test has to happen here, as the pointer goes straight to the backend as its output.
  if (pCount == nullptr) return Fail(pdwError, kDbErrorInvalidArgument);
  return Call(pdwError, [&](Backend& b) { return b.CountClients(pCount); });
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBInsertClientRecord(const CLIENTTABLEREC* pRec,
                                                       DWORD* pdwError) {
  std::string_view guid;
  // The view is needed only for the check; the backend receives the record itself, as a batch of
  // one.
  if (DWORD error = CheckRecordGuid(pRec, &guid)) return Fail(pdwError, error);
  return Call(pdwError, [&](Backend& b) { return b.InsertClients(pRec, 1); });
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBInsertClientRecords(const CLIENTTABLEREC* pRecs, DWORD dwCount,
                                                        DWORD* pdwError) {
  if (pRecs == nullptr) return Fail(pdwError, kDbErrorInvalidArgument);
  // Every record is checked before the first is inserted: with ten records and an unterminated
  // GUID in the sixth, the call fails and none of the ten reaches the backend.
  for (DWORD i = 0; i < dwCount; ++i) {
    std::string_view guid;
    if (DWORD error = CheckRecordGuid(&pRecs[i], &guid)) return Fail(pdwError, error);
  }
  // A count of 0 inserts nothing and succeeds, though Call still acquires the backend and checks
  // the bracket first, so either of those can fail it. The array pointer must be non-null even
  // then.
  return Call(pdwError,
              [&](Backend& b) { return dwCount == 0 ? 0 : b.InsertClients(pRecs, dwCount); });
}

// The flag is kept with the record as what the last update said; the
// dashboard counts the stored dwStatus instead, which the add path's
// update (flag false) and the sub-record writes keep current. The bytes
// replace the stored ones as they are; the record must carry its key.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBUpdateClientRecord(const char* pcszGuid,
                                                       const CLIENTTABLEREC* pRec, BOOLEAN bFlag,
                                                       DWORD* pdwError) {
  std::string_view guid;
  if (DWORD error = CheckGuid(pcszGuid, &guid)) return Fail(pdwError, error);
  // This must precede the key check, which binds a reference to pRec->caInfo.
  if (pRec == nullptr) return Fail(pdwError, kDbErrorInvalidArgument);
  if (DWORD error = CheckKeyMatches(guid, pRec->caInfo)) return Fail(pdwError, error);
  // Any nonzero bFlag counts as true.
  return Call(pdwError, [&](Backend& b) { return b.UpdateClient(guid, *pRec, bFlag != 0); });
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetClientInfo(const char* pcszGuid, CAINFO* pInfo,
                                                  DWORD* pdwError) {
  return GetPart(pcszGuid, SubRecord::kAgent, pInfo, pdwError);
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetOSInfo(const char* pcszGuid, OSINFO* pInfo,
                                              DWORD* pdwError) {
  return GetPart(pcszGuid, SubRecord::kOS, pInfo, pdwError);
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetAVInfo(const char* pcszGuid, AVINFO* pInfo,
                                              DWORD* pdwError) {
  return GetPart(pcszGuid, SubRecord::kAV, pInfo, pdwError);
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBSetClientInfo(const char* pcszGuid, const CAINFO* pInfo,
                                                  DWORD* pdwError) {
  // Equivalent to DBSetClientInfoEx with a dwValue of 0.
  return SetPart(pcszGuid, SubRecord::kAgent, pInfo, 0, pdwError);
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBSetClientInfoEx(const char* pcszGuid, const CAINFO* pInfo,
                                                    DWORD dwValue, DWORD* pdwError) {
  // dwValue is forwarded without a range check, so any 32-bit value reaches SetSubRecord.
  return SetPart(pcszGuid, SubRecord::kAgent, pInfo, dwValue, pdwError);
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBSetOSInfo(const char* pcszGuid, const OSINFO* pInfo,
                                              DWORD* pdwError) {
  return SetPart(pcszGuid, SubRecord::kOS, pInfo, 0, pdwError);
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBSetAVInfo(const char* pcszGuid, const AVINFO* pInfo,
                                              DWORD* pdwError) {
  return SetPart(pcszGuid, SubRecord::kAV, pInfo, 0, pdwError);
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBDeleteClientRecord(const char* pcszGuid, DWORD* pdwError) {
  std::string_view guid;
  // Only the form of the GUID is checked here; whether such a client exists is left to
  // DeleteClient, whose error value comes back through Call.
  if (DWORD error = CheckGuid(pcszGuid, &guid)) return Fail(pdwError, error);
  return Call(pdwError, [&](Backend& b) { return b.DeleteClient(guid); });
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBDeleteAllClientRecords(DWORD* pdwError) {
  // There is no argument to check, so the only refusals ahead of the delete are a null pdwError, a
  // backend that cannot be acquired and a bracket that has lost its transaction.
  return Call(pdwError, [&](Backend& b) { return b.DeleteAllClients(); });
}

}  // extern "C"
