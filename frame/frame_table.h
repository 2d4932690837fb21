// One row per function that runs in the frame: the name it traces, its source
// file tag, its entry and exit texts, and the text and level with which it
// refuses a null argument. The rows follow the argument-check table; the
// spellings differ from function to function and are kept exactly.
#ifndef ROSTER_FRAME_FRAME_TABLE_H_
#define ROSTER_FRAME_FRAME_TABLE_H_

#include <string_view>

#include "frame/trace.h"

namespace roster {

inline constexpr unsigned kMessageBytes = 500;
inline constexpr unsigned kLongMessageBytes = 1000;
inline constexpr unsigned kMaxMessageBytes = 1000;
inline constexpr unsigned kEventLogMessageBytes = 260;
inline constexpr unsigned kResourceMessageBytes = 520;
// A message that embeds a path or another text has a buffer of its own.
inline constexpr unsigned kTextMessageBytes = 4096;

struct FrameSpec {
  std::string_view name;  // the function as the code defines it
  const char* traceName;  // the function name in its traces
  const char* file;
  const char* entry;
  const char* exit;
  const char* nullText;
  int nullLevel;
  unsigned msgBytes;
};

namespace frame_text {
inline constexpr const char* kEntry = "Entry";
inline constexpr const char* kEntryDot = "Entry.";
inline constexpr const char* kExit = "Exit";
inline constexpr const char* kExitDot = "Exit.";
inline constexpr const char* kNullReceived = "NULL Parameter received";
inline constexpr const char* kNullReceivedCap = "NULL Parameter Received";
inline constexpr const char* kNullJoined = "NULL ParameterReceived";
inline constexpr const char* kNullPlural = "NULL Parameters received";
inline constexpr const char* kNullTwoBlanks = "NULL  Parameter Received";
inline constexpr const char* kInvalidParameter = "Invalid parameter";
inline constexpr const char* kNullInputs = "NULL inputs.";
inline constexpr const char* kNullRecieved = "NULL parameter recieved.";
}  // namespace frame_text

namespace frame_rows {
using namespace frame_text;
constexpr FrameSpec Row(std::string_view name, const char* file, const char* nullText,
                        int nullLevel = kTraceError, const char* entry = kEntry,
                        const char* exit = kExit, unsigned msgBytes = kMessageBytes,
                        const char* traceName = nullptr) {
  return FrameSpec{
      name, traceName ? traceName : name.data(), file, entry, exit, nullText, nullLevel, msgBytes};
}

inline constexpr FrameSpec kRows[] = {
    // Table file primitives.
    Row("GetClientTablePath", kFileRoster, kNullReceived),
    Row("GetClientTableFolder", kFileCafun, kNullReceived, kTraceError, kEntry, kExit,
        kLongMessageBytes),
    Row("GetClientTableHeader", kFileCafun, kNullReceivedCap, kTraceInfo),
    Row("GetIndexForWriteByIP", kFileCafun, kNullReceived),
    Row("GetIndexForWriteByName", kFileCafun, kNullReceived),
    // IP-keyed operations.
    Row("GetClientTableRecByIP", kFileRoster, kNullReceived),
    Row("GetClientAgentInfoByIP", kFileRoster, "NULL == pCAInfo"),
    Row("GetClientOSInfoByIP", kFileRoster, kNullReceived),
    Row("GetClientAVInfoByIP", kFileRoster, kNullReceivedCap),
    Row("AddClientTableRecByIP", kFileRoster, kNullJoined),
    Row("SetClientTableRecByIP", kFileRoster, kNullJoined),
    Row("SetClientAgentInfoByIP", kFileRoster, kNullJoined),
    Row("SetClientOSInfoByIP", kFileRoster, kNullJoined),
    Row("SetClientAVInfoByIP", kFileRoster, kNullJoined),
    Row("DeleteClientTableRecByIP", kFileRoster, nullptr),
    // Name- and position-keyed operations.
    Row("GetClientTableRecordCount", kFileRoster, kNullJoined),
    Row("ResetClientTable", kFileRoster, nullptr),
    Row("GetClientTableRec", kFileRoster, kNullReceived),
    Row("GetClientAgentInfo", kFileRoster, kNullReceived),
    Row("GetClientOSInfo", kFileRoster, kNullReceived),
    Row("GetClientAVInfo", kFileRoster, kNullReceived),
    Row("AddClientTableRecByName", kFileRoster, kNullJoined),
    Row("GetClientTableRecByName", kFileRoster, kNullReceived),
    Row("GetClientAgentInfoByName", kFileRoster, kNullReceived),
    Row("GetClientOSInfoByName", kFileRoster, kNullPlural),
    Row("GetClientAVInfoByName", kFileRoster, kNullReceivedCap),
    Row("SetClientTableRecByName", kFileRoster, kNullReceivedCap),
    Row("SetClientAgentInfoByName", kFileRoster, kNullReceivedCap),
    Row("SetClientOSInfoByName", kFileRoster, kNullReceivedCap),
    Row("SetClientAVInfoByName", kFileRoster, kNullReceivedCap),
    // A null name is refused here as by the other name-keyed operations.
    Row("DeleteClientTableRecByName", kFileRoster, kNullReceived),
    Row("ResetVirusLogAllClients", kFileRoster, nullptr),
    Row("SetClientGroupIDByName", kFileRoster, kNullReceived),
    Row("ChangePolicyAndGroupForClient", kFileRoster, kNullReceived),
    // The merge; its two further argument checks have texts of their own.
    Row("MergeAndUpdateClientRecordEx", kFileRoster, "pdwError == NULL.", kTraceError, kEntryDot,
        kExitDot),
    // GUID-keyed operations.
    Row("AddClientTableRecByGUID", kFileCaguid, kNullJoined),
    Row("GetClientTableRecByGUID", kFileCaguid, kNullReceived),
    Row("DeleteClientTableRecByGUID", kFileCaguid, kNullReceived),
    Row("GetClientAgentInfoByGUID", kFileCaguid, kNullReceived),
    Row("GetClientOSInfoByGUID", kFileCaguid, kNullReceived),
    Row("GetClientAVInfoByGUID", kFileCaguid, kNullReceived),
    Row("SetClientTableRecByGUID", kFileCaguid, kNullReceived),
    Row("SetClientAgentInfoByGUIDEx", kFileCaguid, kNullReceived, kTraceError, kEntry, kExit,
        kMessageBytes, "SetClientAgentInfoByGUID"),
    Row("SetClientOSInfoByGUID", kFileCaguid, kNullReceived),
    Row("SetClientAVInfoByGUID", kFileCaguid, kNullReceived),
    Row("SetClientGroupIDByGUID", kFileCaguid, kNullReceived),
    Row("ChangePolicyAndGroupForClientByGuid", kFileCaguid, kNullReceived, kTraceError, kEntry,
        kExit, kMessageBytes, "ChangePolicyAndGroupForClient"),
    // Replication side.
    Row("RpAddClientTableRecByGUID", kFileCaguid, kNullJoined, kTraceError, kEntryDot),
    Row("RpDeleteClientRecord", kFileCaguid, kNullReceived, kTraceError, kEntryDot),
    Row("RpGetClientRecordCount", kFileCaguid, kNullJoined, kTraceError, kEntryDot),
    Row("RpGetClientTableRecByGUID", kFileCaguid, kNullReceived, kTraceError, kEntryDot),
    Row("RpMoveClientTableRecByGUIDs", kFileCaguid, kNullJoined, kTraceError, kEntryDot),
    Row("RpUpdateClientTableRecByGUID", kFileCaguid, kNullReceived, kTraceError, kEntryDot),
    Row("RpGetClientRecords", kFileCaguid, kInvalidParameter),
    Row("RpRemoveDuplicateClients", kFileCaguid, nullptr, kTraceError, kEntryDot),
    // Grouped queries, bulk changes and pass-through records.
    Row("GetClientListGroupedBy", kFileCaguid, kInvalidParameter),
    Row("FreeGroupedClientList", kFileCaguid, kInvalidParameter),
    Row("IsClientExistInDomain", kFileCaguid, kInvalidParameter, kTraceInfo),
    Row("GetClientInfoGroupedBy", kFileCaguid, kInvalidParameter),
    Row("FreeGroupedClientInfo", kFileCaguid, kInvalidParameter),
    Row("RPGetClientData", kFileRoster, kNullRecieved),
    Row("RPSetClientData", kFileRoster, kNullRecieved),
    Row("SetClientDataByColumn", kFileRoster, kNullJoined),
    Row("AddOrvStatisticsData", kFileRoster, "NULL == pwszOSVersion", kTraceError, kEntryDot),
    Row("GetOrvStatisticsData", kFileRoster, "NULL == ppOrvStatData", kTraceError, kEntryDot),
    Row("FreeOrvStatisticsData", kFileRoster, "NULL == pOrvStatData", kTraceError, kEntryDot),
    Row("SetClientActionInfo", kFileRoster, kNullInputs, kTraceError, kEntryDot),
    Row("UpdateClientActionStatus", kFileRoster, kNullInputs, kTraceError, kEntryDot),
    // Its structure and error value are read, so a null one is refused.
    Row("WriteEnumeratedDevicesByComputer", kFileRoster, kNullReceived),
    Row("ChangeClientsGroupIDAndPolicyID", kFileRoster, nullptr, kTraceError, kEntry, kExit,
        kLongMessageBytes),
    Row("ChangePolicyForGroupClients", kFileRoster, nullptr, kTraceError, kEntry, kExit,
        kLongMessageBytes),
    // Summaries.
    Row("GetClientTableSummary", kFileRoster, kInvalidParameter),
    Row("ReleaseClientTableSummary", kFileRoster, kNullTwoBlanks),
    Row("GetClientTableSummaryEx", kFileRoster, kInvalidParameter),
    Row("GetAdminScannerVerInfo", kFileRoster, kNullReceived),
    Row("GetUpdateManagerInfo", kFileRoster, kNullReceived),
    Row("AddDisconnectedClientInfo", kFileLinkList, kInvalidParameter),
    Row("GetORVHealthSummary", kFileRoster, kInvalidParameter, kTraceError, kEntry, kExitDot),
    // The module loaders: "Called..." on the way in, "Success..." on a load.
    // Their two formatted lines embed the path (kTextMessageBytes).
    Row("LoadDllFromAdminRootDir", kFileCafun, "Invalid Input", kTraceError, "Called...",
        "Success..."),
    Row("LoadDllFromCgiDir", kFileCafun, "Invalid Input", kTraceError, "Called...", "Success..."),
    // Inactive clients and the server event log.
    Row("RemoveInactiveClients", kFileRoster, nullptr),
    Row("WriteToServerEventLog", kFileSrvEvtLg, kInvalidParameter, kTraceError, "Start.", "Success",
        kEventLogMessageBytes),
    // Its 520-byte buffer holds the one line that embeds the loaded text.
    Row("GetResourceStringByID", kFileSrvEvtLg, "Invalid input to function.", kTraceError,
        "Called...", "Success", kResourceMessageBytes),
};
}  // namespace frame_rows

// The row of `name`; a name without a row does not compile.
consteval const FrameSpec& Frame(std::string_view name) {
  for (const FrameSpec& row : frame_rows::kRows) {
    if (row.name == name) return row;
  }
  throw "no frame row for this function";
}

}  // namespace roster

#endif  // ROSTER_FRAME_FRAME_TABLE_H_
