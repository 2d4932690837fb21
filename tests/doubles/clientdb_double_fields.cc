/*
 * Maps column names to byte ranges inside a client record and turns calendar times into seconds. A
 * lookup picks a row of a constant table, and ColumnValueBytes uses that row to decide how much of
 * a caller's value counts. The time half is separate: WallClockSeconds normalizes the month, then
 * builds on a day count, and WallClockNow puts the present on the same scale so that the two can
 * be subtracted.
 */
#include "tests/doubles/clientdb_double_fields.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace roster_test {

namespace {

// Expands to two initializers, the offset in the whole record and the width, so one use fills two
// members of a row.
#define CA(f) offsetof(CLIENTTABLEREC, caInfo) + offsetof(CAINFO, f), sizeof(CAINFO::f)
#define OS(f) offsetof(CLIENTTABLEREC, osInfo) + offsetof(OSINFO, f), sizeof(OSINFO::f)
#define AV(f) offsetof(CLIENTTABLEREC, avInfo) + offsetof(AVINFO, f), sizeof(AVINFO::f)

// The GUID is not among them: it changes only with the whole record.
constexpr ColumnField kFields[] = {
    {"ComputerName", CA(wszComputerName), FieldForm::kText16},
    {"DomainName", CA(wszDomainName), FieldForm::kText16},
    {"UserName", CA(wszUserName), FieldForm::kText16},
    {"IPAddress", CA(dwIPAddress), FieldForm::kFixed},
    {"ClientType", CA(dwClientType), FieldForm::kFixed},
    {"Status", CA(dwStatus), FieldForm::kFixed},
    {"LastConnection", CA(stLastConnection), FieldForm::kFixed},
    {"OfflineTask", CA(dwfOfflineTask), FieldForm::kFixed},
    {"GroupID", CA(wGroupID), FieldForm::kFixed},
    {"PolicyID", CA(wPolicyID), FieldForm::kFixed},
    {"OSVersion", OS(wszOSVersion), FieldForm::kText16},
    {"MailClient", OS(wszMailClient), FieldForm::kText16},
    {"Browser", OS(wszBrowser), FieldForm::kText16},
    {"AVFlags", AV(wAVFlags), FieldForm::kFixed},
    {"ProductName", AV(wszProductName), FieldForm::kText16},
    {"ProductVersion", AV(verProduct), FieldForm::kFixed},
    {"LastUpdate", AV(stLastUpdate), FieldForm::kFixed},
    {"AVFlagsA", AV(dwAVFlagsA), FieldForm::kFixed},
    {"VirusLogFile", AV(szVirusLogFile), FieldForm::kText8},
    {"PrevVirusCount", AV(dwPrevVirusCount), FieldForm::kFixed},
    {"NewVirusCount", AV(dwNewVirusCount), FieldForm::kFixed},
};

#undef CA
#undef OS
#undef AV

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Plain division truncates toward zero; this rounds down, so -1 / 12 gives -1 and not 0.
int64_t Floor(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
int64_t DaysSinceEpoch(int64_t year, int64_t month, int64_t day) {
  // Years are counted from March, which puts the leap day at the very end; January and February
  // belong to the year before.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = Floor(year, 400);
  const int64_t yearOfEra = year - era * 400;
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: April gives 155
  // / 5 = 31.
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01, so the
  // latter yields 0.
  return era * 146097 + dayOfEra - 719468;
}

}  // namespace

const ColumnField* FindColumnField(const char* name) {
  if (name == nullptr) return nullptr;
  for (const ColumnField& field : kFields) {
    size_t i = 0;
    while (field.name[i] != '\0' && Upper(field.name[i]) == Upper(name[i])) ++i;
    // Both names must end together, so a mere prefix is no match. The loop cannot pass the end of
    // `name`, whose terminator differs from any character still left in the field's name.
    if (field.name[i] == '\0' && name[i] == '\0') return &field;
  }
  return nullptr;
}

size_t ColumnValueBytes(const ColumnField& column, const void* value, size_t available) {
  const auto* bytes = static_cast<const uint8_t*>(value);
  const size_t limit = std::min(column.width, available);
  switch (column.form) {
    case FieldForm::kFixed:
      // A fixed value is whole or absent; a shorter one is not cut to fit.
      return available >= column.width ? column.width : 0;
    case FieldForm::kText8: {
      const void* end = std::memchr(bytes, 0, limit);
      return end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - bytes) + 1 : 0;
    }
    case FieldForm::kText16:
      // Both bytes of a unit must lie within the limit: with 5 bytes, units at 0 and 2 are tested
      // and the odd byte is ignored. Reading bytes also puts no alignment demand on `value`.
      for (size_t i = 0; i + 1 < limit; i += 2) {
        if (bytes[i] == 0 && bytes[i + 1] == 0) return i + 2;
      }
      return 0;
  }
  return 0;
}

std::optional<int64_t> WallClockSeconds(const SYSTEMTIME& time) {
  int64_t month0 = static_cast<int64_t>(time.wMonth) - 1;
  // Month 0 becomes December of the year before, and month 13 January of the year after.
  const int64_t year = static_cast<int64_t>(time.wYear) + Floor(month0, 12);
  month0 -= Floor(month0, 12) * 12;
  // The day is added to the first of the month, so day 31 of April lands on 1 May and day 0 on the
  // last day of the month before.
  const int64_t days = DaysSinceEpoch(year, month0 + 1, 1) + time.wDay - 1;
  const int64_t seconds = days * 86400 + time.wHour * 3600 + time.wMinute * 60 + time.wSecond;
  static const int64_t kLast = DaysSinceEpoch(3001, 1, 1) * 86400 - 1;
  if (seconds < 0 || seconds > kLast) return std::nullopt;
  return seconds;
}

int64_t WallClockNow() {
  // Sets the C library's `timezone` variable, which is read below.
  tzset();
  // timezone: seconds west of UTC in standard time.
  return static_cast<int64_t>(std::time(nullptr)) - static_cast<int64_t>(timezone);
}

}  // namespace roster_test
