// The age of a client's last update and the tests built on it: up to date
// (IsClientUpToDate, exported in roster/summary.h) and within an age range.
#ifndef ROSTER_SUMMARY_UPDATE_AGE_H_
#define ROSTER_SUMMARY_UPDATE_AGE_H_

#include "roster/record.h"

namespace roster {

// The dashboard's fixed age ranges of outdated clients, in hours.
inline constexpr DWORD kOutdatedFromHours = 72;
inline constexpr DWORD kOutdatedMiddleHours = 186;
inline constexpr DWORD kOutdatedLongHours = 360;

// bBounded: only 1 makes the upper bound apply.
inline constexpr BOOLEAN kAgeBounded = 1;
inline constexpr BOOLEAN kAgeUnbounded = 0;

// 1 when the age h of the last update lies in dwFromHours <= h < dwToHours
// (bounded), or h >= dwFromHours (not bounded). A time stamp now, in the
// future or not convertible answers 1; an unreadable console-server date 0.
BOOLEAN IsClientUpdateAgeInRange(const CLIENTTABLEREC* pRec, DWORD dwToHours, DWORD dwFromHours,
                                 BOOLEAN bBounded);

}  // namespace roster

#endif  // ROSTER_SUMMARY_UPDATE_AGE_H_
