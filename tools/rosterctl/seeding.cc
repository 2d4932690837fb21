// Seeding a console: groups and clients through the client database library
// (roster has no group calls, and adds one client per call and sync); the
// per-OS statistics and the flat table through roster's exports.
#include "tools/rosterctl/seeding.h"

#include <fmt/core.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "outside/clientdb.h"
#include "roster/roster.h"
#include "tools/rosterctl/context.h"
#include "tools/rosterctl/output.h"
#include "tools/rosterctl/text.h"

namespace rosterctl {
namespace {

// Clients per transaction: 6 MiB of records, and a sync per 1000 clients.
constexpr size_t kSeedBatch = 1000;

}  // namespace

// Used by SeedClient for the clients' OS texts and by Seed for the statistics, so every OS a
// seeded client names has its statistics added too.
const char* const kSeedOsVersions[4] = {"Windows 10 Pro", "Windows 11 Pro", "Windows Server 2019",
                                        "Windows Server 2022"};

// The hours are taken off in seconds and the result is broken down in local time. struct tm counts
// years from 1900 and months from 0, so tm_year 125 with tm_mon 0 becomes January 2025.
// Milliseconds stay 0.
CLIENTTIME HoursAgo(int hours) {
  const time_t t = std::time(nullptr) - static_cast<time_t>(hours) * 3600;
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

// Everything but the two times follows from the arguments alone. Seed depends on this: it builds
// client i anew for the existence check, the insert and the flat table, and must get the same GUID
// and address each time.
CLIENTTABLEREC SeedClient(int i, int groups, const std::string& prefix) {
  CLIENTTABLEREC rec;
  // Zeroing first gives the fields not set below a defined value, and ends the texts that memcpy
  // copies without a terminator.
  std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
  // Twelve digits and a closing brace follow the prefix: with the default one, client 42 ends in
  // "-000000000042}". The whole text is copied, so the prefix must be no longer than
  // kMaxGuidPrefix.
  const std::string guid = fmt::format("{}{:012}}}", prefix, i);
  std::memcpy(rec.caInfo.szClientGUID, guid.data(), guid.size());
  SetFieldText(rec.caInfo.wszComputerName, fmt::format("SEED-PC-{}", i));
  SetFieldText(rec.caInfo.wszDomainName, "CORP");
  SetFieldText(rec.caInfo.wszUserName, fmt::format("user{}", i));
  rec.caInfo.dwIPAddress = 0x0A000000u + static_cast<DWORD>(i);
  rec.caInfo.dwClientType = i == 0   ? CT_CONSOLE_SERVER | CT_AV_CLIENT
                            : i == 1 ? CT_UPDATE_MANAGER
                                     : CT_AV_CLIENT;
  // Even clients are connected, and clients 3, 10, 17 and so on also carry 0x8; client 10 has
  // both. Even clients were last seen now, odd ones i * 13 hours ago modulo 400: client 3 gives
  // 39, client 31 gives 403 % 400 = 3.
  rec.caInfo.dwStatus = (i % 2 == 0 ? kDbStatusConnected : 0) | (i % 7 == 3 ? 0x8 : 0);
  rec.caInfo.stLastConnection = HoursAgo(i % 2 == 0 ? 0 : (i * 13) % 400);
  // Group 0 is included: with 3 groups, clients 0 to 4 go to 0, 1, 2, 3 and 0. The policy equals
  // the group, as in the groups Seed creates.
  rec.caInfo.wGroupID = static_cast<WORD>(i % (groups + 1));
  rec.caInfo.wPolicyID = rec.caInfo.wGroupID;
  SetFieldText(rec.osInfo.wszOSVersion, kSeedOsVersions[i % 4]);
  rec.avInfo.wAVFlags = i == 1 ? 0 : AV_FLAG_PRODUCT_PRESENT;
  SetFieldText(rec.avInfo.wszProductName, "Endpoint Protection");
  rec.avInfo.verProduct.wPart[0] = 12;
  rec.avInfo.verProduct.wPart[2] = static_cast<WORD>(100 + i % 5);
  rec.avInfo.stLastUpdate = HoursAgo((i * 29) % 500);
  rec.avInfo.dwAVFlagsA = i % 3 == 0 ? 0x441 : 0x041;
  // The remainder keeps the number to six digits, so the name has the same length for every
  // client.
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
    if (DBAddGroup(&group, &error)) {
      // A group that exists already is left as it is and not counted, so seeding can be repeated
      // with another prefix. Any other error ends the run.
      ++result.groupsAdded;
    } else if (error != kDbErrorRecordExists) {
      throw Failure(fmt::format("adding group {} failed (database error {})", g, error));
    }
  }

  // Seeding adds; it never overwrites a client the console holds.
  for (int i = 0; i < plan.clients; ++i) {
    // All GUIDs are checked before the first client is inserted, so a clash on the last one is
    // found while no client has been added.
    const CLIENTTABLEREC rec = SeedClient(i, plan.groups, plan.prefix);
    CAINFO agent;
    DWORD error = 0;
    if (DBGetClientInfo(rec.caInfo.szClientGUID, &agent, &error)) {
      throw Failure(fmt::format("client {} exists already: nothing added (give another --prefix)",
                                NarrowField(rec.caInfo.szClientGUID, CLIENT_GUID_CB)));
    }
    // "No record" is the wanted answer here. With any other error it is unknown whether the client
    // exists, so seeding stops.
    if (error != kDbErrorNoRecord) {
      throw Failure(fmt::format("the clients cannot be read (database error {})", error));
    }
  }
  {
    // A batch per transaction: one sync per batch instead of one per
    // client. The bulk insert stores what AddClientTableRecByGUID's insert
    // would, all or nothing per batch.
    Progress progress("seeding clients", static_cast<uint64_t>(plan.clients));
    std::vector<CLIENTTABLEREC> batch;
    batch.reserve(kSeedBatch);
    // The inner loop advances i, so this one has no step of its own: 2500 clients go in as 1000,
    // 1000 and 500.
    for (int i = 0; i < plan.clients;) {
      batch.clear();
      for (; i < plan.clients && batch.size() < kSeedBatch; ++i) {
        batch.push_back(SeedClient(i, plan.groups, plan.prefix));
      }
      DWORD error = 0;
      // i already points past the batch. If the second batch of 1000 fails, the message names
      // clients 1000 to 1999 and the 1000 before them as added.
      if (!DBInsertClientRecords(batch.data(), static_cast<DWORD>(batch.size()), &error)) {
        throw Failure(fmt::format(
            "adding clients {} to {} failed (database error {}); the {} before them were added",
            i - static_cast<int>(batch.size()), i - 1, error, result.clientsAdded));
      }
      result.clientsAdded += static_cast<int>(batch.size());
      progress.Step(batch.size());
    }
  }

  for (const char* os : kSeedOsVersions) {
    // Widens byte by byte, which is right only for ASCII; an OS text with other characters would
    // need a real conversion.
    const std::u16string text(os, os + std::strlen(os));
    if (!AddOrvStatisticsData(text.c_str())) {
      throw Failure(fmt::format("statistics for {} failed (see the trace log)", os));
    }
  }

  Progress progress("writing roster.dat", static_cast<uint64_t>(plan.flat));
  // Mirrors the first clients of the plan: flat = 10 with 100 clients writes clients 0 to 9, each
  // under its own address.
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
