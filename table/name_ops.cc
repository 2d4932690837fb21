// The name-keyed exports: the IP twins' algorithms with the computer name
// as key (folding only A-Z) and texts of their own.
#include "roster/roster.h"
#include "table/keyed_ops.h"

namespace roster {
namespace {

// lseekFailed goes to FailSys and keeps one %u, like the other texts passed there; found goes to
// Info and is plain text.
constexpr KeyedGetTexts kGetByName = {
    .lseekFailed = "lseek failed(%u)",
    .found = "Required Computer name Record found",
};

// The null beforeCopy drops that trace line. GetPartByKey tests only beforeRead and beforeCopy for
// null, so the other texts must be set.
constexpr PartGetTexts kGetAgentByName = {
    .part = kAgentPart,
    .beforeRead = "Before calling GetClientTableRecByName",
    .readFailed = "GetClientTableRecByName Failed",
    .afterRead = "After calling GetClientTableRecByName",
    .beforeCopy = nullptr,
    .afterCopy = "after memcpy",
};
// The part decides how many bytes are copied through a void pointer, so it has to agree with the
// OSINFO pointer of the export using this table.
constexpr PartGetTexts kGetOSByName = {
    .part = kOSPart,
    .beforeRead = "Before calling GetClientTableRecByName",
    .readFailed = "GetClientTableRecByName Failed",
    .afterRead = "After calling GetClientTableRecByName",
    .beforeCopy = "Before calling memcpy",
    .afterCopy = "After calling memcpy",
};
constexpr PartGetTexts kGetAVByName = {
    .part = kAVPart,
    .beforeRead = "Before calling GetClientTableRecByName",
    .readFailed = "GetClientTableRecByName Failed",
    .afterRead = "After calling GetClientTableRecByName",
    .beforeCopy = "Before calling memcpy",
    .afterCopy = "After calling memcpy",
};

// There is no part here, as an add writes whole records. keyMismatch is reported before any file
// is opened, when the name differs from the one inside the record.
constexpr AddTexts kAddByName = {
    .keyMismatch = "Invalid Computer Name",
    .searchFailed = "GetIndexForWriteByName Failed",
    .afterSearch = "After GetIndexForWriteByName",
    .found = "1 == iRetVal Record found with Required Computername",
};

// The whole-record and agent setters refuse an empty name but do not compare
// it with the name inside: they can rename a record.
constexpr SetTexts kSetRecByName = {
    .part = kWholeRecord,
    .keyRefused = "Invalid computer name hence returning",
    .beforeOpen = "after GetClientTablePath",
    .openFailed = "open failed(%u)",
    .afterOpen = "after Open",
    .beforeSearch = "Before calling GetIndexForWriteByName",
    .searchFailed = "GetIndexForWriteByName Failed",
    .afterSearch = "After calling GetIndexForWriteByName",
    .beforeWrite = "Before Write",
    .afterWrite = "after Write",
};
// A non-null keyRefused makes SetPartByKey read the input as a CAINFO, which holds here because
// the agent part is exactly that type.
constexpr SetTexts kSetAgentByName = {
    .part = kAgentPart,
    .keyRefused = "Invalid computer name",
    .beforeOpen = "Before open",
    .openFailed = "open failed for (%u)",
    .afterOpen = "After open",
    .beforeSearch = "Before Calling GetIndexForWriteByName",
    .searchFailed = "GetIndexForWriteByName Failed",
    .afterSearch = "After Calling GetIndexForWriteByName",
    .beforeWrite = "Before calling write",
    .afterWrite = "After calling write",
};
// keyRefused must stay null: the input is an OSINFO, and the key check would read it as a CAINFO.
// The name then serves only to find the record.
constexpr SetTexts kSetOSByName = {
    .part = kOSPart,
    .keyRefused = nullptr,
    .beforeOpen = "Before Open",
    .openFailed = "open failed for (%u)",
    .afterOpen = "After Open",
    .beforeSearch = "Before GetIndexForWriteByName",
    .searchFailed = "GetIndexForWriteByName Failed",
    .afterSearch = "After GetIndexForWriteByName",
    .beforeWrite = "Before write",
    .afterWrite = "After write",
};
// Null keyRefused for the same reason as the OS table. searchFailed is reported both when the
// search fails and when no record has the name, since SetPartByKey accepts nothing but
// kSearchFound.
constexpr SetTexts kSetAVByName = {
    .part = kAVPart,
    .keyRefused = nullptr,
    .beforeOpen = "before Open",
    .openFailed = "open failed for (%u)",
    .afterOpen = "After Open",
    .beforeSearch = "Before GetIndexForWriteByName",
    .searchFailed = "GetIndexForWriteByName Failed",
    .afterSearch = "After GetIndexForWriteByName",
    .beforeWrite = "Before Write",
    .afterWrite = "After Write",
};

}  // namespace
}  // namespace roster

using roster::Frame;
using roster::TableKey;

extern "C" {

// Only the name decides between replace and append: a counted record with this name is overwritten
// whole, including its other agent fields, OS and AV parts. The header is rewritten only after an
// append.
ROSTER_API AddClientTableRecByName(const WCHAR* name, const CLIENTTABLEREC* pRec) {
  return roster::AddRecordByKey(Frame("AddClientTableRecByName"), TableKey::Name(name),
                                roster::kAddByName, pRec);
}

// When several counted records share the name, the one nearest the start of the file is returned.
ROSTER_API GetClientTableRecByName(const WCHAR* name, CLIENTTABLEREC* pRec) {
  return roster::GetRecordByKey(Frame("GetClientTableRecByName"), TableKey::Name(name),
                                roster::kGetByName, pRec);
}

// Runs GetClientTableRecByName inside its own frame, so a failure there is traced by both
// functions.
ROSTER_API GetClientAgentInfoByName(const WCHAR* name, CAINFO* pCAInfo) {
  return roster::GetPartByKey(Frame("GetClientAgentInfoByName"), TableKey::Name(name),
                              roster::kGetAgentByName, pCAInfo);
}

ROSTER_API GetClientOSInfoByName(const WCHAR* name, OSINFO* pOSInfo) {
  return roster::GetPartByKey(Frame("GetClientOSInfoByName"), TableKey::Name(name),
                              roster::kGetOSByName, pOSInfo);
}

ROSTER_API GetClientAVInfoByName(const WCHAR* name, AVINFO* pAVInfo) {
  return roster::GetPartByKey(Frame("GetClientAVInfoByName"), TableKey::Name(name),
                              roster::kGetAVByName, pAVInfo);
}

// Replaces all parts of the record at once. Reading a record, changing it and setting it back
// takes the lock twice, so another writer can get in between; to change one part, use that part's
// setter.
ROSTER_API SetClientTableRecByName(const WCHAR* name, const CLIENTTABLEREC* pRec) {
  return roster::SetPartByKey(Frame("SetClientTableRecByName"), TableKey::Name(name),
                              roster::kSetRecByName, pRec);
}

// Called with name A and a pCAInfo that holds name B, this leaves the record under B, and later
// calls have to look it up by B.
ROSTER_API SetClientAgentInfoByName(const WCHAR* name, const CAINFO* pCAInfo) {
  return roster::SetPartByKey(Frame("SetClientAgentInfoByName"), TableKey::Name(name),
                              roster::kSetAgentByName, pCAInfo);
}

// Writes only the OS bytes, at the record's offset plus the part's offset; the agent and AV parts
// on disk keep their values.
ROSTER_API SetClientOSInfoByName(const WCHAR* name, const OSINFO* pOSInfo) {
  return roster::SetPartByKey(Frame("SetClientOSInfoByName"), TableKey::Name(name),
                              roster::kSetOSByName, pOSInfo);
}

ROSTER_API SetClientAVInfoByName(const WCHAR* name, const AVINFO* pAVInfo) {
  return roster::SetPartByKey(Frame("SetClientAVInfoByName"), TableKey::Name(name),
                              roster::kSetAVByName, pAVInfo);
}

// A null name is refused like the other name-keyed operations refuse one.
ROSTER_API DeleteClientTableRecByName(const WCHAR* name) {
  // Takes no text table, as the delete's trace texts are fixed. Unlike the getters and setters, it
  // acts on every record with the name, not just the first.
  return roster::DeleteRecordsByKey(Frame("DeleteClientTableRecByName"), TableKey::Name(name));
}

}  // extern "C"
