// The readable JSON form (json_form.h); its schemas are in schema/.
#include "tools/rosterctl/json_form.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/port.h"
#include "tools/rosterctl/text.h"

namespace rosterctl {
namespace {

// `bit` is a position counted from 0, not a mask: {3, ...} names the value 0x8.
struct NamedBit {
  unsigned bit;
  const char* name;
};

// The bits this console gives a meaning.
constexpr NamedBit kTypeBits[] = {
    {0, "protected client"}, {1, "update manager"}, {2, "console server"}};
// The database's connected bit, the update manager's flag, the statistics
// flag.
constexpr NamedBit kStatusBits[] = {
    {0, "update manager flag"}, {1, "connected"}, {3, "statistics flag"}};
// The tasks the library raises or a report carries.
constexpr NamedBit kTaskBits[] = {{3, "policy update"},
                                  {36, "update options changed"},
                                  {37, "update schedule changed"},
                                  {38, "update rollback"}};
constexpr NamedBit kProtectionBits[] = {{0, "product present"}};

template <size_t N>
std::vector<std::string> BitNames(uint64_t value, unsigned width, const NamedBit (&names)[N]) {
  // Names come out from the lowest bit up, whatever the order of the table. With kTypeBits, 6
  // gives "update manager", "console server"; 0x9 gives "protected client", "bit 3".
  std::vector<std::string> out;
  // `width` may be at most 64, since a shift by the full width of `value` is undefined. Bits at or
  // above `width` are left out without notice.
  for (unsigned bit = 0; bit < width; ++bit) {
    if (!((value >> bit) & 1)) continue;
    const char* name = nullptr;
    for (const NamedBit& n : names) {
      if (n.bit == bit) name = n.name;
    }
    out.push_back(name ? name : fmt::format("bit {}", bit));
  }
  return out;
}

std::string VersionText(const CLIENTVERSION& v) {
  // The copy reads the version as five words without relying on its member names or alignment; the
  // assertion stops the build if its size ever changes.
  WORD w[5];
  static_assert(sizeof(w) == sizeof(CLIENTVERSION));
  std::memcpy(w, &v, sizeof(w));
  return fmt::format("{}.{}.{}.{}.{}", w[0], w[1], w[2], w[3], w[4]);
}

std::string Text(const WCHAR* field) { return FieldText(field); }

// An 8-bit field as text: printable ASCII as it is, any other byte as
// U+FFFD, so that the JSON is UTF-8 whatever the record holds.
std::string Ascii(const char* field, size_t size) {
  std::string out;
  // Ends at the first zero byte or at `size`, so a field that fills its array with no terminator
  // is not read past its end.
  for (size_t i = 0; i < size && field[i] != 0; ++i) {
    const auto c = static_cast<unsigned char>(field[i]);
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      // The UTF-8 bytes of U+FFFD. One bad byte becomes three, so the text can be longer than the
      // field.
      out += "\xEF\xBF\xBD";
    }
  }
  return out;
}

constexpr WORD kCountCeiling = 0xFFFF;
constexpr BYTE kPercentCeiling = 0xFF;

// A percentage of 255 goes out as a plain number here; only SaturatedHealthFigures marks it as a
// ceiling.
Json Share(DWORD count, BYTE percent) { return {{"count", count}, {"percent", percent}}; }

}  // namespace

std::string JsonText(const Json& json, int indent) {
  return json.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string UtcText(int64_t seconds) {
  const auto t = static_cast<time_t>(seconds);
  tm utc{};
  // gmtime_r fails when the year does not fit its field; the result is then the bare number of
  // seconds, not a timestamp.
  if (gmtime_r(&t, &utc) == nullptr) return std::to_string(seconds);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

Json RecordTimeJson(const CLIENTTIME& t) {
  const SYSTEMTIME st = t.st;
  if (st.wYear == 0) return nullptr;
  // Fields out of range would carry into the next (month 13); such a time
  // is no time.
  const bool valid = st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 && st.wDay <= 31 &&
                     st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60;
  int64_t seconds = 0;
  // The range check comes first, so the conversion never sees a field it rejected. InactiveHours
  // converts with kNotInEffect instead, so while daylight saving time applies, the time shown can
  // lie an hour from the one pruning counts by.
  if (!valid || !port::LocalTimeToSeconds(st, port::Dst::kSystemDecides, &seconds)) return nullptr;
  return UtcText(seconds);
}

// The width passed here and below is that of the parameter's type, so no set bit goes unnamed.
std::vector<std::string> ClientTypeNames(DWORD type) { return BitNames(type, 32, kTypeBits); }
std::vector<std::string> StatusNames(DWORD status) { return BitNames(status, 32, kStatusBits); }
std::vector<std::string> TaskNames(QWORD tasks) { return BitNames(tasks, 64, kTaskBits); }
std::vector<std::string> ProtectionFlagNames(WORD flags) {
  return BitNames(flags, 16, kProtectionBits);
}

// Nothing checks `names` against `value`; callers derive both from the same field. Zero gives
// "0x0" and an empty list.
Json FlagsJson(uint64_t value, std::vector<std::string> names) {
  return {{"value", value}, {"hex", fmt::format("0x{:x}", value)}, {"names", std::move(names)}};
}

// The one type the report service writes: a client removed as inactive.
constexpr DWORD kEventTypeInactiveClient = 1;

std::string EventTypeName(DWORD type) {
  return type == kEventTypeInactiveClient ? "inactive client removed" : "";
}

// Integers in the record are read through Val, wide text through Text and 8-bit text through
// Ascii. A new field should take the same route, so that the document stays valid UTF-8.
Json ClientJson(const CLIENTTABLEREC& rec) {
  const CAINFO& ca = rec.caInfo;
  const OSINFO& os = rec.osInfo;
  const AVINFO& av = rec.avInfo;
  Json j;
  j["guid"] = Ascii(ca.szClientGUID, sizeof(ca.szClientGUID));
  j["computerName"] = Text(ca.wszComputerName);
  j["domainName"] = Text(ca.wszDomainName);
  j["userName"] = Text(ca.wszUserName);
  j["ip"] = FormatIp(Val(ca.dwIPAddress));
  j["type"] = FlagsJson(Val(ca.dwClientType), ClientTypeNames(Val(ca.dwClientType)));
  // 0x2 is bit 1, the one kStatusBits names "connected"; change the two together, or this flag and
  // the names under "status" will disagree.
  j["connected"] = (Val(ca.dwStatus) & 0x2u) != 0;
  j["status"] = FlagsJson(Val(ca.dwStatus), StatusNames(Val(ca.dwStatus)));
  j["offlineTasks"] = FlagsJson(Val(ca.dwfOfflineTask), TaskNames(Val(ca.dwfOfflineTask)));
  j["groupId"] = Val(ca.wGroupID);
  j["policyId"] = Val(ca.wPolicyID);
  j["lastConnection"] = RecordTimeJson(ca.stLastConnection);
  j["agentVersion"] = VersionText(ca.verAgentA);
  j["os"] = {{"version", Text(os.wszOSVersion)},
             {"mailClient", Text(os.wszMailClient)},
             {"mailClientVersion", VersionText(os.verMailClient)},
             {"browser", Text(os.wszBrowser)},
             {"browserVersion", VersionText(os.verBrowser)}};
  // 0x1 is bit 0, "product present" in kProtectionBits, so "present" repeats what the decoded
  // flags say.
  j["protection"] = {{"present", (Val(av.wAVFlags) & 0x1u) != 0},
                     {"flags", FlagsJson(Val(av.wAVFlags), ProtectionFlagNames(Val(av.wAVFlags)))},
                     {"product", Text(av.wszProductName)},
                     {"productVersion", VersionText(av.verProduct)},
                     {"lastUpdate", RecordTimeJson(av.stLastUpdate)},
                     {"newViruses", Val(av.dwNewVirusCount)},
                     {"previousViruses", Val(av.dwPrevVirusCount)},
                     {"virusLogFile", Ascii(av.szVirusLogFile, sizeof(av.szVirusLogFile))}};
  return j;
}

Json GroupJson(const GROUPLISTENTRY& entry) {
  const GROUPDETAILS& g = entry.details;
  return {{"id", Val(g.wGroupID)},
          {"name", Text(g.wszGroupName)},
          {"parentId", Val(g.wParentGroupID)},
          {"policyId", Val(g.wPolicyID)},
          {"clients", Val(entry.dwClientCount)}};
}

// The client totals come from the summary, not from the list, so cutting the list with `limit`
// leaves "disconnected" at its full count.
Json SummaryJson(const SummaryFigures& f, size_t limit) {
  const CLIENTTABLESUMMARY& s = f.summary;
  Json j;
  j["hours"] = f.hours;
  j["time"] = UtcText(f.time);
  j["clients"] = {{"total", Val(s.dwTotalClients)},
                  {"connected", Val(s.dwConnectedClients)},
                  {"disconnected", Val(s.dwDisconnectedClients)},
                  {"upToDate", Val(s.dwUpToDateClients)},
                  {"outdated72To186Hours", Val(s.dwOutdated72To186)},
                  {"outdated186To360Hours", Val(s.dwOutdated186To360)},
                  {"outdated360HoursOrMore", Val(s.dwOutdated360Plus)}};
  // When the list is not wanted its key is absent; an empty array means it was wanted and had no
  // entries.
  if (f.disconnectedListed) {
    Json list = Json::array();
    // With 5 clients, a limit of 2 shows 2, a limit of 9 shows 5 and a limit of 0 shows 5.
    // std::min keeps the index inside the vector.
    const size_t shown =
        limit == 0 ? f.disconnected.size() : std::min(limit, f.disconnected.size());
    for (size_t i = 0; i < shown; ++i) {
      const DisconnectedClient& c = f.disconnected[i];
      list.push_back({{"guid", Ascii(c.guid.c_str(), c.guid.size())},
                      {"computerName", c.name},
                      {"ip", FormatIp(c.ip)}});
    }
    j["disconnectedClients"] = std::move(list);
  }
  if (f.ex) {
    const CLIENTTABLESUMMARYEX& e = *f.ex;
    j["dashboard"] = {{"all", Val(e.dwDashboardA)},
                      {"connected", Val(e.dwDashboardB)},
                      {"disconnected", Val(e.dwDashboardC)},
                      {"upToDate", Val(e.dwUpToDateClients)},
                      {"outdated", Val(e.dwOutdatedClients)},
                      {"inactive", Val(e.dwDashboardD)},
                      {"needingAttention", Val(e.dwDashboardE)}};
  } else {
    // The "dashboard" key is present either way; null tells a reader to look at "dashboardError"
    // for the reason.
    j["dashboard"] = nullptr;
    j["dashboardError"] = {{"value", f.exError}, {"text", f.exErrorText}};
  }
  return j;
}

std::vector<std::string> SaturatedHealthFigures(const HEALTHSUMMARY& h) {
  // Each name is a path into HealthJson's object, with ".percent" reaching into what Share builds.
  // Renaming a key there means renaming it here. A managed percentage of 255 beside 40 outdated
  // clients yields just "managedClients.percent".
  const std::pair<const char*, bool> figures[] = {
      {"managedClients.percent", h.bManagedPercent == kPercentCeiling},
      {"outdatedProtectedClients", Val(h.wOutdatedClients) == kCountCeiling},
      {"newDetections.percent", h.bReportPercent == kPercentCeiling},
      {"affectedLast24Hours.percent", h.bAffectedPercent == kPercentCeiling},
      {"anyDetection.percent", h.bReportExPercent == kPercentCeiling},
      {"securityProtection.percent", h.bProtectionPercent == kPercentCeiling},
  };
  std::vector<std::string> out;
  for (const auto& [name, at] : figures) {
    if (at) out.push_back(name);
  }
  return out;
}

// Figures at a ceiling keep their numeric value, so the types do not change; "saturated" is an
// empty array when none is.
Json HealthJson(const HEALTHSUMMARY& h, DWORD hours) {
  return {{"hours", hours},
          {"machines", Val(h.dwTotalMachines)},
          {"managedClients", Share(Val(h.dwManagedClients), h.bManagedPercent)},
          {"outdatedProtectedClients", Val(h.wOutdatedClients)},
          {"newDetections", Share(Val(h.dwReportCount), h.bReportPercent)},
          {"affectedLast24Hours", Share(Val(h.dwAffectedLast24Hours), h.bAffectedPercent)},
          {"anyDetection", Share(Val(h.dwReportExCount), h.bReportExPercent)},
          {"securityProtection", Share(Val(h.dwProtectionCount), h.bProtectionPercent)},
          {"virusDatabaseAgeDays", Val(h.wVirusDbAgeDays)},
          {"saturated", SaturatedHealthFigures(h)}};
}

Json EventJson(int64_t time, DWORD type, const std::string& text) {
  const std::string name = EventTypeName(type);
  // An event type without a name gets null, not "". Both arms are wrapped in Json because the
  // conditional needs one common type.
  return {{"time", UtcText(time)},
          {"type", {{"value", type}, {"name", name.empty() ? Json(nullptr) : Json(name)}}},
          {"text", text}};
}

Json ErrorJson(const std::string& message, std::optional<int> exitStatus,
               std::optional<int> httpStatus) {
  // The double braces make an object with one key; a single pair would make a two-element array. A
  // status that is not given leaves its key out rather than null.
  Json j{{"error", message}};
  if (exitStatus) j["exitStatus"] = *exitStatus;
  if (httpStatus) j["httpStatus"] = *httpStatus;
  return j;
}

}  // namespace rosterctl
