// The IP-keyed exports: each one is its algorithm, its key and its texts.
#include "roster/roster.h"
#include "table/keyed_ops.h"

namespace roster {
namespace {

// Binds the table operations keyed by IP address to the shared algorithms of keyed_ops.h. Each
// export wraps its address with TableKey::Ip and passes it on with a frame bearing its own name;
// the get, add and set exports also pass the caller's buffer and one of the constant tables below.
// Those tables hold the texts of the single steps and, for operations on a part, which part of the
// record is meant. No state is kept here, and the result of the shared call is returned unchanged.
constexpr KeyedGetTexts kGetByIP = {
    .lseekFailed = "lseek failed for (%u)",
    .found = "Required IP's Record found",
};

// The read steps name GetClientTableRecByIP because a part is taken out of a whole record.
// Designated initializers must stay in the order in which the struct declares its fields.
constexpr PartGetTexts kGetAgentByIP = {
    .part = kAgentPart,
    .beforeRead = nullptr,
    .readFailed = "GetClientTableRecByIP Failed",
    .afterRead = "after GetClientTableRecByIP",
    .beforeCopy = nullptr,
    .afterCopy = "after memcpy",
};
constexpr PartGetTexts kGetOSByIP = {
    .part = kOSPart,
    .beforeRead = "Before calling GetClientTableRecByIP",
    .readFailed = "GetClientTableRecByIP Failed",
    .afterRead = "After calling GetClientTableRecByIP",
    .beforeCopy = "Before calling memcpy",
    .afterCopy = "After calling memcpy",
};
constexpr PartGetTexts kGetAVByIP = {
    .part = kAVPart,
    .beforeRead = "Before calling GetClientTableRecByIP",
    .readFailed = "GetClientTableRecByIP Failed",
    .afterRead = "After calling GetClientTableRecByIP",
    .beforeCopy = "Before calling memcpy",
    .afterCopy = "After calling memcpy",
};

// The mismatch text belongs to the address inside the record, which the caller supplies a second
// time next to the `ip` argument.
constexpr AddTexts kAddByIP = {
    .keyMismatch = "Invalid IP Address",
    .searchFailed = "GetIndexForWriteByIP Failed",
    .afterSearch = "After GetIndexForWriteByIP",
    .found = "1 == iRetVal Record found with Required IP",
};

// A whole record is set as just another part, kWholeRecord, so it shares SetPartByKey with the
// three smaller ones. Texts with %u are formats that need one unsigned argument; the others take
// none.
constexpr SetTexts kSetRecByIP = {
    .part = kWholeRecord,
    .keyRefused = "Invalid IP Address",
    .beforeOpen = "after GetClientTablePath",
    .openFailed = "open failed for (%u)",
    .afterOpen = "after Open",
    .beforeSearch = nullptr,
    .searchFailed = "GetIndexForWriteByIP failed",
    .afterSearch = "after GetIndexForWriteByIP",
    .beforeWrite = "Before Write",
    .afterWrite = "after Write",
};
// CAINFO holds dwIPAddress, the field the key is matched against, hence a refusal text. For ip
// 0x0A000001, a buffer carrying 0x0A000002 fails TableKey::AcceptsForSet; once stored, it would no
// longer match the key it was written under.
constexpr SetTexts kSetAgentByIP = {
    .part = kAgentPart,
    .keyRefused = "Invalid IP Address",
    .beforeOpen = "Before open",
    .openFailed = "open failed for (%u)",
    .afterOpen = "After open",
    .beforeSearch = nullptr,
    .searchFailed = "GetIndexForWriteByIP Failed",
    .afterSearch = "After GetIndexForWriteByIP",
    .beforeWrite = "before write",
    .afterWrite = "After write",
};
// The OS and AV parts carry no IP to check.
constexpr SetTexts kSetOSByIP = {
    .part = kOSPart,
    .keyRefused = nullptr,
    .beforeOpen = "Before Open",
    .openFailed = "open failed for (%u)",
    .afterOpen = "After Open",
    .beforeSearch = nullptr,
    .searchFailed = "GetIndexForWriteByIP Failed",
    .afterSearch = "After GetIndexForWriteByIP",
    .beforeWrite = "Before write",
    .afterWrite = "After write",
};
// Differs from the OS table only in the part, in letter case and in the wording of openFailed, so
// merging the two would change the texts.
constexpr SetTexts kSetAVByIP = {
    .part = kAVPart,
    .keyRefused = nullptr,
    .beforeOpen = "before Open",
    .openFailed = "open failed(%u)",
    .afterOpen = "After Open",
    .beforeSearch = nullptr,
    .searchFailed = "GetIndexForWriteByIP Failed",
    .afterSearch = "After GetIndexForWriteByIP",
    .beforeWrite = "Before Write",
    .afterWrite = "After Write",
};

}  // namespace
}  // namespace roster

using roster::Frame;
using roster::TableKey;

extern "C" {

ROSTER_API GetClientTableRecByIP(DWORD ip, CLIENTTABLEREC* pRec) {
  // An IP key is present for any value, so 0 is looked up like other addresses and is not a sign
  // for "no key".
  return roster::GetRecordByKey(Frame("GetClientTableRecByIP"), TableKey::Ip(ip), roster::kGetByIP,
                                pRec);
}

ROSTER_API GetClientAgentInfoByIP(DWORD ip, CAINFO* pCAInfo) {
  // The part in the table and the type of the buffer must describe the same structure: kAgentPart
  // goes with CAINFO, kOSPart with OSINFO and kAVPart with AVINFO.
  return roster::GetPartByKey(Frame("GetClientAgentInfoByIP"), TableKey::Ip(ip),
                              roster::kGetAgentByIP, pCAInfo);
}

ROSTER_API GetClientOSInfoByIP(DWORD ip, OSINFO* pOSInfo) {
  return roster::GetPartByKey(Frame("GetClientOSInfoByIP"), TableKey::Ip(ip), roster::kGetOSByIP,
                              pOSInfo);
}

ROSTER_API GetClientAVInfoByIP(DWORD ip, AVINFO* pAVInfo) {
  return roster::GetPartByKey(Frame("GetClientAVInfoByIP"), TableKey::Ip(ip), roster::kGetAVByIP,
                              pAVInfo);
}

ROSTER_API AddClientTableRecByIP(DWORD ip, const CLIENTTABLEREC* pRec) {
  return roster::AddRecordByKey(Frame("AddClientTableRecByIP"), TableKey::Ip(ip), roster::kAddByIP,
                                pRec);
}

ROSTER_API SetClientTableRecByIP(DWORD ip, const CLIENTTABLEREC* pRec) {
  return roster::SetPartByKey(Frame("SetClientTableRecByIP"), TableKey::Ip(ip), roster::kSetRecByIP,
                              pRec);
}

ROSTER_API SetClientAgentInfoByIP(DWORD ip, const CAINFO* pCAInfo) {
  return roster::SetPartByKey(Frame("SetClientAgentInfoByIP"), TableKey::Ip(ip),
                              roster::kSetAgentByIP, pCAInfo);
}

ROSTER_API SetClientOSInfoByIP(DWORD ip, const OSINFO* pOSInfo) {
  // With no address in OSINFO, `ip` alone selects the record, and there is nothing in the buffer
  // to cross-check it with.
  return roster::SetPartByKey(Frame("SetClientOSInfoByIP"), TableKey::Ip(ip), roster::kSetOSByIP,
                              pOSInfo);
}

ROSTER_API SetClientAVInfoByIP(DWORD ip, const AVINFO* pAVInfo) {
  return roster::SetPartByKey(Frame("SetClientAVInfoByIP"), TableKey::Ip(ip), roster::kSetAVByIP,
                              pAVInfo);
}

ROSTER_API DeleteClientTableRecByIP(DWORD ip) {
  // Deletion needs only the key: it takes neither a buffer nor a table of texts from here.
  return roster::DeleteRecordsByKey(Frame("DeleteClientTableRecByIP"), TableKey::Ip(ip));
}

}  // extern "C"
