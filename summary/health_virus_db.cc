// The virus database age: the status list node of this machine's platform
// kind, its date and today converted as local calendar times, the whole
// days between them.
#include "summary/health_virus_db.h"

#include "outside/health_modules.h"

namespace roster {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Dates before it convert to 0 rather than fail.
constexpr WORD kFirstConvertedYear = 1900;

using PFNGETNATIVESYSTEMINFO = void(ROSTER_CALL*)(port::SYSTEM_INFO* info);

bool Is64BitArchitecture(WORD architecture) {
  switch (architecture) {
    case 6:   // Itanium
    case 7:   // Alpha 64-bit
    case 9:   // x64
    case 10:  // 32-bit on 64-bit Windows
      return true;
    default:
      return false;
  }
}

// Seconds of a local calendar time, daylight saving time as the system
// decides. Fields out of their range, or a time the calendar conversion
// refuses, end the call.
int64_t LocalSeconds(const SYSTEMTIME& t) {
  if (t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 || t.wDay > 31 || t.wHour > 23 ||
      t.wMinute > 59 || t.wSecond > 59) {
    throw UnconvertibleDate{};
  }
  if (t.wYear < kFirstConvertedYear) return 0;
  int64_t seconds = 0;
  if (!port::LocalTimeToSeconds(t, port::Dst::kSystemDecides, &seconds)) {
    throw UnconvertibleDate{};
  }
  return seconds;
}

}  // namespace

bool IsSystem64Bit() {
  port::HMODULE kernel = port::GetModuleHandleW(kSystemModule);
  if (kernel == nullptr) return false;
  auto getNativeSystemInfo =
      reinterpret_cast<PFNGETNATIVESYSTEMINFO>(port::GetProcAddress(kernel, "GetNativeSystemInfo"));
  if (getNativeSystemInfo == nullptr) return false;
  port::SYSTEM_INFO info{};
  getNativeSystemInfo(&info);
  return Is64BitArchitecture(info.wProcessorArchitecture);
}

std::optional<WORD> VirusDbAgeDays(Call& call, const UMSTATUSNODE* list) {
  const DWORD wanted = IsSystem64Bit() ? UM_PLATFORM_64BIT : UM_PLATFORM_32BIT;
  for (const UMSTATUSNODE* node = list; node != nullptr; node = node->pNext) {
    // A node without its detail record has no date to read.
    if (node->dwPlatform != wanted || node->pDetail == nullptr) continue;
    const SYSTEMTIME dbDate = node->pDetail->stVirusDbDate;
    call.TraceF(kTraceError, "Database Date: Day(%d):Month(%d):Year(%d)", dbDate.wDay,
                dbDate.wMonth, dbDate.wYear);
    SYSTEMTIME today{};
    port::GetLocalTime(&today);
    call.TraceF(kTraceError, "Current Date: Day(%d):Month(%d):Year(%d)", today.wDay, today.wMonth,
                today.wYear);
    const int64_t days = (LocalSeconds(today) - LocalSeconds(dbDate)) / kSecondsPerDay;
    call.TraceF(kTraceError, "Current - DBDate =  Diff: %lld", static_cast<long long>(days));
    return static_cast<WORD>(days);
  }
  return std::nullopt;
}

}  // namespace roster
