/* A C program of a console team, built against the installed package. It
 * learns why a call failed from the last error, then adds and reads back
 * a record in the flat table of the console root given as its argument. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "roster/last_error.h"
#include "roster/roster.h"

static CLIENTTABLEREC rec, back;

int main(int argc, char** argv) {
  WCHAR path[MAX_PATH];
  if (argc != 2) return 2;
  unsetenv("ROSTER_CONSOLE_ROOT");
  SetLastError(0);
  if (GetClientTablePath(path, sizeof(path))) return 3;
  if (GetLastError() != 203) {
    printf("last error %u, not 203\n", GetLastError());
    return 4;
  }
  setenv("ROSTER_CONSOLE_ROOT", argv[1], 1);
  if (!GetClientTablePath(path, sizeof(path))) return 5;
  /* No roster.dat yet: the failed open leaves "file not found". */
  SetLastError(0);
  if (GetClientTableRecByIP(0x0A000001u, &back) || GetLastError() != 2) {
    printf("read without a table: last error %u, not 2\n", GetLastError());
    return 8;
  }
  rec.caInfo.dwIPAddress = 0x0A000001u;
  memcpy(rec.caInfo.szClientGUID, "{C}", 3);
  if (!AddClientTableRecByIP(0x0A000001u, &rec)) return 6;
  if (!GetClientTableRecByIP(0x0A000001u, &back) || memcmp(&rec, &back, sizeof(rec)) != 0) {
    return 7;
  }
  printf("roster package: ok\n");
  return 0;
}
