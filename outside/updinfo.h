// What roster requires of the update information library (libupdinfo.so).
#ifndef ROSTER_OUTSIDE_UPDINFO_H_
#define ROSTER_OUTSIDE_UPDINFO_H_

#include "roster/wintypes.h"

#pragma pack(push, 1)
// 30 bytes; the SYSTEMTIME at byte 10 is the console server's update date.
struct UPDATEDATEREC {
  BYTE abHead[10];
  SYSTEMTIME stUpdate;
  BYTE abTail[4];
};
#pragma pack(pop)
static_assert(sizeof(UPDATEDATEREC) == 30);

inline constexpr unsigned kUpdateInfoBlockBytes = 540;

extern "C" {
// Exactly 1: update information is present. `block` is 540 bytes.
ROSTER_EXPORT BOOLEAN ROSTER_CALL GetUpdateInfo(BYTE* block, DWORD* pValue);
// Nonzero: `record` holds the update date.
ROSTER_EXPORT BOOLEAN ROSTER_CALL GetUpdateDateRecord(UPDATEDATEREC* record, DWORD* pValue);
}

#endif  // ROSTER_OUTSIDE_UPDINFO_H_
