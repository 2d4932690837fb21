// clientdb-seed: puts groups and clients into the client database of the
// console root named by ROSTER_CONSOLE_ROOT, for tests and demos
// (console/clientdb/README.md).
//
//   clientdb-seed [-n CLIENTS] [-g GROUPS] [-p GUID-PREFIX]
//
// Groups 1..GROUPS get policy = group ID; the clients spread over groups
// 0..GROUPS. Client 0 is the console server's own record, client 1 the
// update manager, the rest protected clients with varied state.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "outside/clientdb.h"

namespace {

constexpr int kDefaultClients = 100;
constexpr int kDefaultGroups = 3;
// These 25 characters plus 12 digits and the closing brace make a 38-character braced GUID.
constexpr const char* kDefaultPrefix = "{5EED0000-0000-4000-8000-";
// MakeClient picks from this list with i % 4, so a change in its length must be matched there.
// main also registers each entry for statistics.
constexpr const char* kOsVersions[] = {"Windows 10 Pro", "Windows 11 Pro", "Windows Server 2019",
                                       "Windows Server 2022"};

void SetText(WCHAR* field, const std::string& text) {
  // ASCII only: the byte is the UTF-16 unit. Written byte-wise, as the
  // field may be unaligned.
  BYTE* bytes = reinterpret_cast<BYTE*>(field);
  // Cuts long text so that the terminator, written when i reaches n, still fits. "AB" becomes 41
  // 00 42 00 00 00, low byte first.
  size_t n = text.size() < CLIENT_NAME_CCH - 1 ? text.size() : CLIENT_NAME_CCH - 1;
  for (size_t i = 0; i <= n; ++i) {
    bytes[2 * i] = i < n ? static_cast<BYTE>(text[i]) : 0;
    bytes[2 * i + 1] = 0;
  }
}

// Subtracts in seconds before splitting into fields, so day, month and year borders come out
// right. The result is local time, and fields not set here stay zero.
CLIENTTIME HoursAgo(int hours) {
  time_t t = std::time(nullptr) - static_cast<time_t>(hours) * 3600;
  struct tm tm;
  localtime_r(&t, &tm);
  CLIENTTIME ct{};
  ct.st.wYear = static_cast<WORD>(tm.tm_year + 1900);
  ct.st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
  ct.st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  ct.st.wDay = static_cast<WORD>(tm.tm_mday);
  ct.st.wHour = static_cast<WORD>(tm.tm_hour);
  ct.st.wMinute = static_cast<WORD>(tm.tm_min);
  ct.st.wSecond = static_cast<WORD>(tm.tm_sec);
  return ct;
}

// Apart from the two times, which count back from now, everything follows from i, groups and
// prefix, so a run can be repeated with the same records.
CLIENTTABLEREC MakeClient(int i, int groups, const std::string& prefix) {
  CLIENTTABLEREC rec;
  std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
  // The index is padded to 12 digits: client 7 ends in 000000000007}. Within one prefix the GUIDs
  // are therefore distinct.
  std::snprintf(rec.caInfo.szClientGUID, sizeof(rec.caInfo.szClientGUID), "%s%012d}",
                prefix.c_str(), i);
  SetText(rec.caInfo.wszComputerName, "SEED-PC-" + std::to_string(i));
  SetText(rec.caInfo.wszDomainName, "CORP");
  SetText(rec.caInfo.wszUserName, "user" + std::to_string(i));
  rec.caInfo.dwIPAddress = 0x0A000000u + static_cast<DWORD>(i);
  rec.caInfo.dwClientType = i == 0   ? CT_CONSOLE_SERVER | CT_AV_CLIENT
                            : i == 1 ? CT_UPDATE_MANAGER
                                     : CT_AV_CLIENT;
  // The two conditions are independent: client 3 gets only 0x8, client 10 gets both values and
  // client 5 neither.
  rec.caInfo.dwStatus = (i % 2 == 0 ? kDbStatusConnected : 0) | (i % 7 == 3 ? 0x8 : 0);
  // Keeps the time in step with the status: even clients, marked connected, get the current time,
  // while odd ones lie in the past, such as 39 hours for client 3.
  rec.caInfo.stLastConnection = HoursAgo(i % 2 == 0 ? 0 : (i * 13) % 400);
  // Group 0 takes part, hence groups + 1: with three groups client 5 lands in group 1. With no
  // groups, every client is in group 0.
  rec.caInfo.wGroupID = static_cast<WORD>(i % (groups + 1));
  // Matches the policy that main gives the group of the same number.
  rec.caInfo.wPolicyID = rec.caInfo.wGroupID;
  SetText(rec.osInfo.wszOSVersion, kOsVersions[i % 4]);
  rec.avInfo.wAVFlags = i == 1 ? 0 : AV_FLAG_PRODUCT_PRESENT;
  SetText(rec.avInfo.wszProductName, "Endpoint Protection");
  rec.avInfo.verProduct.wPart[0] = 12;
  rec.avInfo.verProduct.wPart[2] = static_cast<WORD>(100 + i % 5);
  rec.avInfo.stLastUpdate = HoursAgo((i * 29) % 500);
  rec.avInfo.dwAVFlagsA = i % 3 == 0 ? 0x441 : 0x041;
  std::snprintf(rec.avInfo.szVirusLogFile, sizeof(rec.avInfo.szVirusLogFile), "v%06u.log",
                static_cast<unsigned>(i) % 1000000u);
  return rec;
}

// Accepts only a whole decimal number: "12x" and empty text fail, and an overflowing one is
// clamped by strtol and then fails the range check. On failure *out is untouched. The upper limit
// also keeps products such as i * 29 in MakeClient within int.
bool ParseCount(const char* text, int* out) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 1000000) return false;
  *out = static_cast<int>(value);
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: clientdb-seed [-n CLIENTS] [-g GROUPS] [-p GUID-PREFIX]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int clients = kDefaultClients;
  int groups = kDefaultGroups;
  std::string prefix = kDefaultPrefix;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    // Each option takes a value, so a last argument standing alone is a usage error. When an
    // option is repeated, the later value wins.
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    if (option == "-n") {
      if (!ParseCount(value, &clients)) return Usage();
    } else if (option == "-g") {
      // Group numbers are stored in a WORD, so the limit keeps the casts from wrapping two groups
      // onto one ID.
      if (!ParseCount(value, &groups) || groups > 0xFFFE) return Usage();
    } else if (option == "-p") {
      prefix = value;
      // Room for 12 digits and the closing brace within the 39 characters.
      if (prefix.size() > CLIENT_GUID_CB - 1 - 13) return Usage();
    } else {
      return Usage();
    }
  }
  if (std::getenv("ROSTER_CONSOLE_ROOT") == nullptr) {
    std::fprintf(stderr, "clientdb-seed: ROSTER_CONSOLE_ROOT is not set\n");
    return 1;
  }

  DWORD error = 0;
  for (int g = 1; g <= groups; ++g) {
    GROUPDETAILS group;
    std::memset(&group, 0, sizeof(group));
    group.wGroupID = static_cast<WORD>(g);
    group.wPolicyID = static_cast<WORD>(g);
    SetText(group.wszGroupName, "Group " + std::to_string(g));
    SetText(group.wszDescription, "seeded");
    // A group that already exists is accepted, so the tool can run again on the same root with
    // another prefix. Groups go in first, so those the clients refer to are there before the
    // client records.
    if (!DBAddGroup(&group, &error) && error != kDbErrorRecordExists) {
      std::fprintf(stderr, "clientdb-seed: adding group %d failed, error %u\n", g, error);
      return 1;
    }
  }

  std::vector<CLIENTTABLEREC> records;
  records.reserve(static_cast<size_t>(clients));
  for (int i = 0; i < clients; ++i) records.push_back(MakeClient(i, groups, prefix));
  // All records go in with one call. It is skipped for zero clients, when the vector may have no
  // storage to point to.
  if (clients > 0 && !DBInsertClientRecords(records.data(), static_cast<DWORD>(clients), &error)) {
    std::fprintf(stderr, "clientdb-seed: adding %d clients failed, error %u%s\n", clients, error,
                 error == kDbErrorRecordExists ? " (a GUID exists: use another -p)" : "");
    return 1;
  }
  for (const char* os : kOsVersions) {
    // Widens each char to one unit, which is correct because the names are ASCII.
    std::u16string text(os, os + std::strlen(os));
    if (!DBAddOrvStatisticsData(text.c_str(), &error)) {
      std::fprintf(stderr, "clientdb-seed: statistics for %s failed, error %u\n", os, error);
      return 1;
    }
  }
  // The total also counts clients from earlier runs, so it can exceed the number just added.
  DWORD total = 0;
  if (!DBGetClientRecordCount(&total, &error)) {
    std::fprintf(stderr, "clientdb-seed: counting failed, error %u\n", error);
    return 1;
  }
  std::printf("clientdb-seed: %d groups, %d clients added; %u clients in the database\n", groups,
              clients, total);
  return 0;
}
