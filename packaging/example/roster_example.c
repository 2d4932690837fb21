/* A console program's first steps with roster: name the console root,
 * add a client, merge a report it sent, read the client back, and say why
 * a call failed.
 *
 *   cc roster_example.c $(pkg-config --cflags --libs roster) -o roster_example
 *   rosterctl init --root /tmp/console && ./roster_example /tmp/console
 */
#include <stdio.h>
#include <string.h>

#include "roster/clientdb_errors.h"
#include "roster/console_root.h"
#include "roster/last_failure.h"
#include "roster/roster.h"
#include "roster/version.h"

/* Why the last call of this thread failed: the step that ended it and,
 * where the database failed on the way, its error and its own words. */
static void PrintFailure(const char* call) {
  ROSTERFAILURE f;
  if (!RosterGetLastFailure(&f)) {
    fprintf(stderr, "%s failed (no reason recorded)\n", call);
    return;
  }
  fprintf(stderr, "%s failed: %s: %s", call, f.szFunction, f.szMessage);
  if (f.dwDbError != 0) {
    fprintf(stderr, " [database error %u: %s%s%s]", f.dwDbError, DBGetErrorText(f.dwDbError),
            f.szDbDetail[0] ? ": " : "", f.szDbDetail);
  }
  fprintf(stderr, "\n");
}

static void SetText(WCHAR* field, size_t capacity, const char* ascii) {
  size_t i = 0;
  for (; ascii[i] != '\0' && i + 1 < capacity; ++i) field[i] = (WCHAR)ascii[i];
  field[i] = 0;
}

static CLIENTTABLEREC stored, before, report, back;

int main(int argc, char** argv) {
  static const char kGuid[] = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";
  DWORD error = 0;
  if (argc != 2) {
    fprintf(stderr, "usage: %s CONSOLE_ROOT\n", argv[0]);
    return 2;
  }
  printf("roster %s (built with %s)\n", RosterGetVersion(), ROSTER_VERSION_STRING);
  if (!SetAdmnConRootDir(argv[1])) {
    PrintFailure("SetAdmnConRootDir");
    return 1;
  }

  /* The console adds the client to group 0 ... */
  memcpy(stored.caInfo.szClientGUID, kGuid, sizeof kGuid);
  SetText(stored.caInfo.wszComputerName, CLIENT_NAME_CCH, "PC-EXAMPLE");
  stored.caInfo.dwIPAddress = 0x0A000001u; /* 10.0.0.1 */
  stored.caInfo.dwClientType = 1;          /* protected client */
  SetText(stored.osInfo.wszOSVersion, CLIENT_NAME_CCH, "Windows 10 Pro");
  if (!AddClientTableRecByGUID(kGuid, &stored)) {
    PrintFailure("AddClientTableRecByGUID");
    return 1;
  }

  /* ... and the client reports a new OS: the merge takes what changed
   * between its previous report and this one. */
  before = stored;
  report = stored;
  SetText(report.osInfo.wszOSVersion, CLIENT_NAME_CCH, "Windows 11 Pro");
  if (!MergeAndUpdateClientRecordEx(kGuid, &before, &report, 0, &error)) {
    PrintFailure("MergeAndUpdateClientRecordEx");
    return 1;
  }

  if (!GetClientTableRecByGUID(kGuid, &back)) {
    PrintFailure("GetClientTableRecByGUID");
    return 1;
  }
  if (memcmp(back.osInfo.wszOSVersion, report.osInfo.wszOSVersion,
             sizeof back.osInfo.wszOSVersion) != 0) {
    fprintf(stderr, "the merged OS did not come back\n");
    return 1;
  }
  printf("client %s merged: OS now Windows 11 Pro\n", back.caInfo.szClientGUID);

  /* A client that is not there: the failure says so. */
  RosterClearLastFailure();
  if (!GetClientTableRecByGUID("{00000000-0000-0000-0000-000000000000}", &back)) {
    PrintFailure("GetClientTableRecByGUID of an unknown client");
  }
  return 0;
}
