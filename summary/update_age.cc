// The age of a client's last update in whole hours. The console server's
// record is judged by the update information library's date when it has
// one; a date it announces but cannot give makes the client not current.
#include "summary/update_age.h"

#include <cstdint>

#include "outside/updinfo.h"
#include "platform/port.h"
#include "roster/roster.h"

namespace roster {
namespace {

constexpr DWORD kSecondsPerHour = 3600;

// The up-to-date test asks the update information library only for the
// console server's record; the range test asks for every record and looks
// at the type afterwards.
enum class AskUpdateInfo { kConsoleServerOnly, kEveryRecord };

struct Age {
  bool decided;  // the test answers `answer` whatever its bounds
  BOOLEAN answer;
  DWORD hours;
};

Age UpdateAge(const CLIENTTABLEREC& rec, AskUpdateInfo ask) {
  const int64_t now = port::CurrentTime();
  SYSTEMTIME stamp = rec.avInfo.stLastUpdate.st;
  const bool consoleServer = (rec.caInfo.dwClientType & CT_CONSOLE_SERVER) != 0;
  DWORD value = 0;
  bool hasServerDate = false;
  if (consoleServer || ask == AskUpdateInfo::kEveryRecord) {
    BYTE block[kUpdateInfoBlockBytes] = {};
    hasServerDate = GetUpdateInfo(block, &value) == 1;
  }
  if (consoleServer && hasServerDate) {
    UPDATEDATEREC date = {};
    if (!GetUpdateDateRecord(&date, &value)) return {true, 0, 0};
    stamp = date.stUpdate;
  }
  // Standard time: a stamp means the same instant all year round.
  double elapsed = 0;
  int64_t then = 0;
  if (port::LocalTimeToSeconds(stamp, port::Dst::kNotInEffect, &then)) {
    elapsed = static_cast<double>(now - then);
  }
  if (elapsed <= 0) return {true, 1, 0};
  // Whole seconds, their low 32 bits, whole hours.
  const auto seconds = static_cast<uint32_t>(static_cast<int64_t>(elapsed));
  return {false, 0, seconds / kSecondsPerHour};
}

}  // namespace

BOOLEAN IsClientUpdateAgeInRange(const CLIENTTABLEREC* pRec, DWORD dwToHours, DWORD dwFromHours,
                                 BOOLEAN bBounded) {
  if (pRec == nullptr) return 0;
  const Age age = UpdateAge(*pRec, AskUpdateInfo::kEveryRecord);
  if (age.decided) return age.answer;
  if (bBounded == kAgeBounded) return dwFromHours <= age.hours && age.hours < dwToHours ? 1 : 0;
  return age.hours >= dwFromHours ? 1 : 0;
}

}  // namespace roster

extern "C" ROSTER_API IsClientUpToDate(const CLIENTTABLEREC* pRec, DWORD dwThresholdHours) {
  using namespace roster;
  if (pRec == nullptr) return 0;
  const Age age = UpdateAge(*pRec, AskUpdateInfo::kConsoleServerOnly);
  if (age.decided) return age.answer;
  if (age.hours < dwThresholdHours) return 1;
  return age.hours == dwThresholdHours && dwThresholdHours != 0 ? 1 : 0;
}
