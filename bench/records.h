// The clients the benchmarks seed: a GUID per index, records whose every
// byte differs from a zeroed one, and last-update times some hours ago.
#ifndef ROSTER_BENCH_RECORDS_H_
#define ROSTER_BENCH_RECORDS_H_

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "roster/roster.h"

inline std::string GuidOf(size_t index) {
  char guid[64];
  std::snprintf(guid, sizeof(guid), "{%08X-0000-4000-8000-%012X}", static_cast<unsigned>(index),
                static_cast<unsigned>(index * 31));
  return guid;
}

// Every byte from a generator seeded by `index` and `seed`, then the GUID
// and the computer name "pc-<index>", both terminated.
inline CLIENTTABLEREC ScrambledRecord(size_t index, uint32_t seed) {
  CLIENTTABLEREC rec;
  auto* bytes = reinterpret_cast<uint8_t*>(&rec);
  uint32_t x = static_cast<uint32_t>(index) * 2654435761u + seed;
  for (size_t i = 0; i < sizeof(rec); ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>(x >> 16);
  }
  std::memset(rec.caInfo.szClientGUID, 0, sizeof(rec.caInfo.szClientGUID));
  const std::string guid = GuidOf(index);
  std::memcpy(rec.caInfo.szClientGUID, guid.data(), guid.size());
  char name[32];
  std::snprintf(name, sizeof(name), "pc-%zu", index);
  for (size_t i = 0; i <= std::strlen(name); ++i) {
    rec.caInfo.wszComputerName[i] = static_cast<WCHAR>(name[i]);
  }
  return rec;
}

// `seconds` ago as local standard time, as the age tests read a stamp.
inline SYSTEMTIME StandardTimeAgo(int64_t seconds) {
  tzset();
  const time_t standard = static_cast<time_t>(std::time(nullptr) - seconds - timezone);
  tm t{};
  gmtime_r(&standard, &t);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(t.tm_year + 1900);
  st.wMonth = static_cast<WORD>(t.tm_mon + 1);
  st.wDay = static_cast<WORD>(t.tm_mday);
  st.wHour = static_cast<WORD>(t.tm_hour);
  st.wMinute = static_cast<WORD>(t.tm_min);
  st.wSecond = static_cast<WORD>(t.tm_sec);
  return st;
}

#endif  // ROSTER_BENCH_RECORDS_H_
