/*
 * Turns the sub-records of a client into bound statement parameters: the raw bytes of each one
 * plus the columns worked out from them. The raw structs are bound by pointer while the text keys
 * live in members of the object, so both must stay in place until the statement has run.
 */
#include "console/clientdb/pg_bind.h"

#include "console/clientdb/derived.h"
#include "console/clientdb/natural_key.h"
#include "console/clientdb/pg_text.h"

namespace clientdb {

void PgClientValues::Agent(const CAINFO& info) {
  computer_ = PgFieldKey(FieldBytes(info, offsetof(CAINFO, wszComputerName)), true);
  domain_ = PgFieldKey(FieldBytes(info, offsetof(CAINFO, wszDomainName)), true);
  params_.Bytes(kPgCaInfo, &info, sizeof(info));
  params_.Bytes(kPgComputer, computer_);
  params_.Bytes(kPgDomain, domain_);
  // Built from computer_, so that key has to be set first.
  nameOrder_ = NaturalKey(computer_);
  params_.Bytes(kPgNameOrder, nameOrder_);
  params_.Int(kPgClientType, info.dwClientType);
  params_.Int(kPgStatus, info.dwStatus);
  params_.Int(kPgConnected, IsConnected(info.dwStatus) ? 1 : 0);
  params_.Int(kPgGroupID, info.wGroupID);
  // Stored as the signed 64-bit value with the same bits.
  params_.Int(kPgOfflineTask, static_cast<int64_t>(info.dwfOfflineTask));
  SYSTEMTIME last = info.stLastConnection.st;
  // A last connection that gives no seconds is stored as NULL.
  if (std::optional<int64_t> seconds = WallClockSeconds(last)) {
    params_.Int(kPgLastConnection, *seconds);
  } else {
    params_.Null(kPgLastConnection);
  }
}

void PgClientValues::OS(const OSINFO& info) {
  os_ = PgFieldKey(FieldBytes(info, offsetof(OSINFO, wszOSVersion)), false);
  params_.Bytes(kPgOsInfo, &info, sizeof(info));
  params_.Bytes(kPgOsVersion, os_);
}

void PgClientValues::AV(const AVINFO& info) {
  params_.Bytes(kPgAvInfo, &info, sizeof(info));
  params_.Int(kPgAvFlags, info.wAVFlags);
  params_.Int(kPgAvFlagsA, info.dwAVFlagsA);
  const AvDerived derived = DeriveAv(&info);
  // Either branch binds the slot, so a second call without a date doesn't leave the earlier one
  // bound.
  if (derived.lastUpdate) {
    params_.Int(kPgLastUpdate, *derived.lastUpdate);
  } else {
    params_.Null(kPgLastUpdate);
  }
  params_.Int(kPgNewViruses, derived.newViruses);
  params_.Int(kPgPrevViruses, derived.prevViruses);
}

}  // namespace clientdb
