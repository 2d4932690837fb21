// roster_demo: the main job of roster on one console root. It puts two groups
// and a handful of clients into the console's client database through their
// first reports, lets the console move one client and raise a pending task
// on another, merges each client's next report so that the console's changes
// survive, mirrors the clients into the flat table roster.dat and prints what
// is stored.
//
//   roster_demo [console-root]
//
// The console root defaults to ROSTER_CONSOLE_ROOT, else to the folder built
// in at compile time (the build tree's console/).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "outside/clientdb.h"
#include "roster/roster.h"
#include "tools/console_layout.h"

#ifndef ROSTER_DEFAULT_CONSOLE_ROOT
#define ROSTER_DEFAULT_CONSOLE_ROOT "console"
#endif

namespace {

constexpr int kClients = 5;
constexpr WORD kServersGroup = 1;
constexpr WORD kDesktopsGroup = 2;

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string Narrow(const WCHAR* s) {
  std::string out;
  for (; *s; ++s) out.push_back(*s < 0x80 ? static_cast<char>(*s) : '?');
  return out;
}

void SetText(WCHAR* field, const std::string& text) {
  const std::u16string w = Wide(text);
  std::memcpy(field, w.c_str(), (w.size() + 1) * sizeof(WCHAR));
}

bool PrepareRoot(int argc, char** argv) {
  std::string root;
  if (argc > 1) {
    root = argv[1];
  } else if (const char* env = std::getenv("ROSTER_CONSOLE_ROOT"); env && *env) {
    root = env;
  } else {
    root = ROSTER_DEFAULT_CONSOLE_ROOT;
  }
  std::string error;
  if (!tools::LayOutConsoleRoot(root, &error)) {
    std::fprintf(stderr, "roster_demo: cannot lay out %s\n", error.c_str());
    return false;
  }
  root = std::filesystem::absolute(root).string();
  if (root.back() != '/') root.push_back('/');
  setenv("ROSTER_CONSOLE_ROOT", root.c_str(), 1);
  std::printf("console root: %s\n", root.c_str());
  return true;
}

bool EnsureGroup(WORD id, WORD policy, const std::string& name) {
  GROUPDETAILS group{};
  DWORD error = 0;
  if (DBGetGroupDetails(id, &group, &error)) return true;
  std::memset(&group, 0, sizeof(group));
  group.wGroupID = id;
  group.wPolicyID = policy;
  SetText(group.wszGroupName, name);
  error = 0;
  if (!DBAddGroup(&group, &error)) {
    std::fprintf(stderr, "roster_demo: cannot add group %u (error %u)\n", id, error);
    return false;
  }
  return true;
}

// A client's report as its agent would send it.
CLIENTTABLEREC Report(int i, const std::string& os, DWORD status) {
  CLIENTTABLEREC rec;
  std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
  std::snprintf(rec.caInfo.szClientGUID, sizeof(rec.caInfo.szClientGUID),
                "{5D0C1A2B-0000-4000-8000-0000000000%02u}", static_cast<unsigned>(i) % 100u);
  SetText(rec.caInfo.wszComputerName, "PC-" + std::to_string(100 + i));
  SetText(rec.caInfo.wszDomainName, "CORP");
  SetText(rec.caInfo.wszUserName, "user" + std::to_string(i));
  rec.caInfo.dwIPAddress = 0x0A000001u + static_cast<DWORD>(i);
  rec.caInfo.dwClientType = CT_AV_CLIENT;
  rec.caInfo.dwStatus = status;
  rec.caInfo.wGroupID = kServersGroup;
  SetText(rec.osInfo.wszOSVersion, os);
  rec.avInfo.wAVFlags = AV_FLAG_PRODUCT_PRESENT;
  SetText(rec.avInfo.wszProductName, "Protection Agent");
  return rec;
}

void Print(const CLIENTTABLEREC& rec) {
  std::printf("  %-40s %-8s group %u policy %u  os %-11s tasks 0x%llx status 0x%x\n",
              rec.caInfo.szClientGUID, Narrow(rec.caInfo.wszComputerName).c_str(),
              rec.caInfo.wGroupID, rec.caInfo.wPolicyID, Narrow(rec.osInfo.wszOSVersion).c_str(),
              static_cast<unsigned long long>(rec.caInfo.dwfOfflineTask), rec.caInfo.dwStatus);
}

}  // namespace

int main(int argc, char** argv) {
  if (!PrepareRoot(argc, argv)) return 1;
  if (!EnsureGroup(kServersGroup, 10, "Servers") || !EnsureGroup(kDesktopsGroup, 20, "Desktops")) {
    return 1;
  }

  // Every run tells the same story from the start.
  for (int i = 0; i < kClients; ++i) {
    const CLIENTTABLEREC key = Report(i, "", 0);
    DeleteClientTableRecByGUID(key.caInfo.szClientGUID);
    DeleteClientTableRecByIP(key.caInfo.dwIPAddress);
  }

  // First reports: clients that have no stored record yet are added.
  for (int i = 0; i < kClients; ++i) {
    const CLIENTTABLEREC first = Report(i, "Windows 10", 0x2);
    DWORD error = 0;
    if (!MergeAndUpdateClientRecordEx(first.caInfo.szClientGUID, nullptr, &first, 0, &error)) {
      std::fprintf(stderr, "roster_demo: first report of client %d failed (error %u)\n", i, error);
      return 1;
    }
  }

  // The console moves client 1 to the desktops and asks client 2 to roll back.
  const CLIENTTABLEREC c1 = Report(1, "", 0);
  const CLIENTTABLEREC c2 = Report(2, "", 0);
  CAINFO agent;
  if (!SetClientGroupIDByGUID(c1.caInfo.szClientGUID, kDesktopsGroup) ||
      !GetClientAgentInfoByGUID(c2.caInfo.szClientGUID, &agent)) {
    std::fprintf(stderr, "roster_demo: console change failed\n");
    return 1;
  }
  agent.dwfOfflineTask |= AS_OFFLINE_PENDING_TASK_UM_ROLLBACK_BY_GUID;
  if (!SetClientAgentInfoByGUID(c2.caInfo.szClientGUID, &agent)) return 1;

  // Next reports: client 0 upgraded its OS, client 3 flags itself. The merge
  // keeps the console's changes.
  for (int i = 0; i < kClients; ++i) {
    const CLIENTTABLEREC before = Report(i, "Windows 10", 0x2);
    const CLIENTTABLEREC now = Report(i, i == 0 ? "Windows 11" : "Windows 10", i == 3 ? 0xA : 0x2);
    DWORD error = 0;
    if (!MergeAndUpdateClientRecordEx(now.caInfo.szClientGUID, &before, &now, 0, &error)) {
      std::fprintf(stderr, "roster_demo: report of client %d failed (error %u)\n", i, error);
      return 1;
    }
  }

  DWORD count = 0;
  GetClientTableRecordCount(&count);
  std::printf("client database: %u clients\n", count);
  for (int i = 0; i < kClients; ++i) {
    CLIENTTABLEREC rec;
    const CLIENTTABLEREC key = Report(i, "", 0);
    if (!GetClientTableRecByGUID(key.caInfo.szClientGUID, &rec)) return 1;
    Print(rec);
    // Mirror into the flat table file, keyed by IP address.
    if (!AddClientTableRecByIP(rec.caInfo.dwIPAddress, &rec)) {
      std::fprintf(stderr, "roster_demo: flat table add failed\n");
      return 1;
    }
  }

  // The flat table: one client leaves, one is looked up by name.
  const CLIENTTABLEREC gone = Report(4, "", 0);
  DeleteClientTableRecByIP(gone.caInfo.dwIPAddress);
  std::printf("roster.dat:\n");
  for (DWORD i = 0;; ++i) {
    CLIENTTABLEREC rec;
    if (!GetClientTableRec(i, &rec)) break;
    Print(rec);
  }
  CLIENTTABLEREC byName;
  const std::u16string name = Wide("pc-103");
  if (GetClientTableRecByName(name.c_str(), &byName)) {
    std::printf("by name pc-103: %s\n", byName.caInfo.szClientGUID);
  }
  return 0;
}
