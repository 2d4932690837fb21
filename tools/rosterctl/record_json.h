// The JSON form of CLIENTTABLEREC and its three sub-records, with the
// record's own field names (README.md beside this file). Reading back what
// was written gives the same bytes.
#ifndef ROSTER_TOOLS_ROSTERCTL_RECORD_JSON_H_
#define ROSTER_TOOLS_ROSTERCTL_RECORD_JSON_H_

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "roster/record.h"

namespace rosterctl {

using Json = nlohmann::ordered_json;

// A JSON document that does not describe a record: the message starts with
// the path of the offending field ("caInfo.wszComputerName: ...").
class RecordJsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class SubRecord { kAgent, kOS, kAV };

Json RecordToJson(const CLIENTTABLEREC& rec);
Json SubRecordToJson(SubRecord part, const void* data);

// Fields left out are zero. Throws RecordJsonError; *rec is written only
// when the whole document was read.
void RecordFromJson(const Json& json, CLIENTTABLEREC* rec);
// `data` points to the sub-record's bytes (CAINFO, OSINFO or AVINFO).
void SubRecordFromJson(SubRecord part, const Json& json, void* data);

// Parses a JSON text; a malformed one throws RecordJsonError naming where.
Json ParseJsonText(const std::string& text);

const char* SubRecordName(SubRecord part);  // "caInfo", "osInfo", "avInfo"

}  // namespace rosterctl

#endif  // ROSTER_TOOLS_ROSTERCTL_RECORD_JSON_H_
