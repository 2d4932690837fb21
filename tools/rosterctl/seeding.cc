// Seeding a console: groups through the client database library (roster has
// no group calls), clients and the flat table through roster's exports.
#include "tools/rosterctl/seeding.h"

#include <fmt/core.h>

#include <cstring>
#include <ctime>

#include "outside/clientdb.h"
#include "roster/roster.h"
#include "tools/rosterctl/context.h"
#include "tools/rosterctl/output.h"
#include "tools/rosterctl/text.h"

namespace rosterctl {

// Fills a console with generated clients that depend only on their index, the group count and the
// prefix, apart from times taken from the clock. Seed adds the groups, checks that no client GUID
// is taken, adds the clients, then registers the OS names and writes the flat table. Because
// SeedClient can build record i again at will, each pass regenerates its records instead of
// holding up to a million in memory. The first call that fails throws Failure, and nothing here
// undoes what was added before it.
const char* const kSeedOsVersions[4] = {"Windows 10 Pro", "Windows 11 Pro", "Windows Server 2019",
                                        "Windows Server 2022"};

// Steps back in whole seconds from now and splits the result into local calendar fields. Fields
// not assigned here stay zero through the `ct{}` initialiser.
CLIENTTIME HoursAgo(int hours) {
  const time_t t = std::time(nullptr) - static_cast<time_t>(hours) * 3600;
  struct tm tm;
  localtime_r(&t, &tm);
  CLIENTTIME ct{};
  // struct tm counts years from 1900 and months from 0, so both need an offset; the weekday counts
  // from Sunday as 0 in both forms.
  ct.st.wYear = static_cast<WORD>(tm.tm_year + 1900);
  ct.st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
  ct.st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  ct.st.wDay = static_cast<WORD>(tm.tm_mday);
  ct.st.wHour = static_cast<WORD>(tm.tm_hour);
  ct.st.wMinute = static_cast<WORD>(tm.tm_min);
  ct.st.wSecond = static_cast<WORD>(tm.tm_sec);
  return ct;
}

// `groups` must not be -1, since it would make the divisor below zero, and `prefix` must be no
// longer than kMaxGuidPrefix, because the GUID is copied without a length check.
CLIENTTABLEREC SeedClient(int i, int groups, const std::string& prefix) {
  CLIENTTABLEREC rec;
  // The zero fill also supplies the terminators of the GUID and log file name, which are copied
  // below without one.
  std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
  // Twelve zero-padded digits, then `}}`, which fmt prints as one brace: client 7 with the default
  // prefix becomes {5EED0000-0000-4000-8000-000000000007}.
  const std::string guid = fmt::format("{}{:012}}}", prefix, i);
  std::memcpy(rec.caInfo.szClientGUID, guid.data(), guid.size());
  SetFieldText(rec.caInfo.wszComputerName, fmt::format("SEED-PC-{}", i));
  SetFieldText(rec.caInfo.wszDomainName, "CORP");
  SetFieldText(rec.caInfo.wszUserName, fmt::format("user{}", i));
  rec.caInfo.dwIPAddress = 0x0A000000u + static_cast<DWORD>(i);
  rec.caInfo.dwClientType = i == 0   ? CT_CONSOLE_SERVER | CT_AV_CLIENT
                            : i == 1 ? CT_UPDATE_MANAGER
                                     : CT_AV_CLIENT;
  // Even clients are connected, and 0x8 is set on clients 3, 10, 17 and so on, so client 3 has
  // that bit alone and client 10 has both.
  rec.caInfo.dwStatus = (i % 2 == 0 ? kDbStatusConnected : 0) | (i % 7 == 3 ? 0x8 : 0);
  // Connected clients were seen just now, the odd ones 0 to 399 hours ago: client 31 gives 403 %
  // 400, so 3 hours.
  rec.caInfo.stLastConnection = HoursAgo(i % 2 == 0 ? 0 : (i * 13) % 400);
  // With 3 groups, clients 0 to 4 land in groups 0, 1, 2, 3 and 0. Seed itself creates no group 0.
  rec.caInfo.wGroupID = static_cast<WORD>(i % (groups + 1));
  rec.caInfo.wPolicyID = rec.caInfo.wGroupID;
  SetFieldText(rec.osInfo.wszOSVersion, kSeedOsVersions[i % 4]);
  rec.avInfo.wAVFlags = i == 1 ? 0 : AV_FLAG_PRODUCT_PRESENT;
  SetFieldText(rec.avInfo.wszProductName, "Endpoint Protection");
  rec.avInfo.verProduct.wPart[0] = 12;
  rec.avInfo.verProduct.wPart[2] = static_cast<WORD>(100 + i % 5);
  rec.avInfo.stLastUpdate = HoursAgo((i * 29) % 500);
  rec.avInfo.dwAVFlagsA = i % 3 == 0 ? 0x441 : 0x041;
  // The modulo holds the number to six digits, so the name is always 11 characters: client 42 gets
  // v000042.log.
  const std::string log = fmt::format("v{:06}.log", static_cast<unsigned>(i) % 1000000u);
  std::memcpy(rec.avInfo.szVirusLogFile, log.data(), log.size());
  return rec;
}

SeedResult Seed(const SeedPlan& plan) {
  SeedResult result;
  for (int g = 1; g <= plan.groups; ++g) {
    GROUPDETAILS group;
    std::memset(&group, 0, sizeof(group));
    group.wGroupID = static_cast<WORD>(g);
    group.wPolicyID = static_cast<WORD>(g);
    SetFieldText(group.wszGroupName, fmt::format("Group {}", g));
    SetFieldText(group.wszDescription, "seeded");
    DWORD error = 0;
    // A group that exists already is left as it is and not counted, so seeding again with another
    // prefix works.
    if (DBAddGroup(&group, &error)) {
      ++result.groupsAdded;
    } else if (error != kDbErrorRecordExists) {
      throw Failure(fmt::format("adding group {} failed (database error {})", g, error));
    }
  }

  // Seeding adds; it never overwrites a client the console holds.
  for (int i = 0; i < plan.clients; ++i) {
    // All GUIDs are checked before the first client is added, so a clash at client 900 does not
    // leave 900 new clients behind.
    const CLIENTTABLEREC rec = SeedClient(i, plan.groups, plan.prefix);
    CAINFO agent;
    if (GetClientAgentInfoByGUID(rec.caInfo.szClientGUID, &agent)) {
      throw Failure(fmt::format("client {} exists already: nothing added (give another --prefix)",
                                NarrowField(rec.caInfo.szClientGUID, CLIENT_GUID_CB)));
    }
  }
  {
    Progress progress("seeding clients", static_cast<uint64_t>(plan.clients));
    for (int i = 0; i < plan.clients; ++i) {
      const CLIENTTABLEREC rec = SeedClient(i, plan.groups, plan.prefix);
      if (!AddClientTableRecByGUID(rec.caInfo.szClientGUID, &rec)) {
        throw Failure(fmt::format("adding client {} failed (see the trace log)",
                                  NarrowField(rec.caInfo.szClientGUID, CLIENT_GUID_CB)));
      }
      ++result.clientsAdded;
      progress.Step();
    }
  }

  for (const char* os : kSeedOsVersions) {
    // Widening char by char gives correct UTF-16 only because these names are plain ASCII.
    const std::u16string text(os, os + std::strlen(os));
    DWORD error = 0;
    if (!DBAddOrvStatisticsData(text.c_str(), &error)) {
      throw Failure(fmt::format("statistics for {} failed (database error {})", os, error));
    }
  }

  Progress progress("writing roster.dat", static_cast<uint64_t>(plan.flat));
  // The smaller count ends the loop: with 100 clients, a flat count of 500 writes 100 entries,
  // each for a client added above.
  for (int i = 0; i < plan.flat && i < plan.clients; ++i) {
    const CLIENTTABLEREC rec = SeedClient(i, plan.groups, plan.prefix);
    if (!AddClientTableRecByIP(rec.caInfo.dwIPAddress, &rec)) {
      throw Failure(fmt::format("writing {} to roster.dat failed (see the trace log)",
                                FormatIp(rec.caInfo.dwIPAddress)));
    }
    ++result.flatWritten;
    progress.Step();
  }
  return result;
}

}  // namespace rosterctl
