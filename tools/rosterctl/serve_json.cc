// Small JSON forms shared by the dashboard's endpoints.
#include "tools/rosterctl/serve_json.h"

#include <fmt/core.h>

#include <ctime>

#include "tools/rosterctl/text.h"

namespace rosterctl::serve {

// Formats times and client records as the JSON that endpoints return. ClientRowJson builds a row
// from one record and sends both of its times through LocalTimeJson, which prints the calendar
// fields as they stand, with no zone conversion. IsoTime instead starts from a count of seconds
// and converts it to UTC, giving empty text when the year does not fit.
std::string IsoTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm utc {};
  if (gmtime_r(&t, &utc) == nullptr) return "";
  // tm_year counts from 1900 and tm_mon from 0: 126 and 11 print as 2026-12.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

Json LocalTimeJson(const CLIENTTIME& t) {
  const SYSTEMTIME st = t.st;
  // Only the date decides: a zero date with a time of day is still null.
  if (st.wYear == 0 && st.wMonth == 0 && st.wDay == 0) return nullptr;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", st.wYear, st.wMonth, st.wDay, st.wHour,
                     st.wMinute, st.wSecond);
}

Json ClientRowJson(const CLIENTTABLEREC& rec) {
  const CAINFO& ca = rec.caInfo;
  Json j;
  j["szClientGUID"] = NarrowField(ca.szClientGUID, sizeof(ca.szClientGUID));
  j["wszComputerName"] = FieldText(ca.wszComputerName);
  j["ip"] = FormatIp(ca.dwIPAddress);
  j["wGroupID"] = Val(ca.wGroupID);
  j["wPolicyID"] = Val(ca.wPolicyID);
  j["dwStatus"] = Val(ca.dwStatus);
  j["dwClientType"] = Val(ca.dwClientType);
  j["wszOSVersion"] = FieldText(rec.osInfo.wszOSVersion);
  j["stLastConnection"] = LocalTimeJson(ca.stLastConnection);
  j["stLastUpdate"] = LocalTimeJson(rec.avInfo.stLastUpdate);
  return j;
}

}  // namespace rosterctl::serve
