// Records for the merge tests: the stored client's keys, reports with
// terminated texts, and the merge's own trace lines.
#ifndef ROSTER_TESTS_MERGE_MERGE_RECORDS_H_
#define ROSTER_TESTS_MERGE_MERGE_RECORDS_H_

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "roster/record.h"
#include "tests/util/testutil.h"
#include "tests/doubles/trace_capture.h"

namespace merge_test {

inline constexpr char kGuid[] = "{7D0C51E2-4B1A-4E55-9A3B-21F0C0FFEE01}";
inline constexpr char kFunction[] = "MergeAndUpdateClientRecordEx";
inline constexpr WORD kGroup = 3;
inline constexpr WORD kPolicy = 9;
inline constexpr DWORD kUntouched = 0xC0FFEEu;  // the caller's error value before a merge

// "level:text" of the merge's own lines, in order.
inline std::vector<std::string> MergeLines() {
  std::vector<std::string> out;
  for (const auto& line : roster_test::Traces::All()) {
    if (line.function == kFunction) out.push_back(std::to_string(line.level) + ":" + line.text);
  }
  return out;
}

// A UTF-16 text into a string field, terminated, through bytes.
inline void PutText(void* field, const std::u16string& text) {
  std::memcpy(field, text.c_str(), (text.size() + 1) * sizeof(char16_t));
}

// A record with every byte set from `seed`, terminated texts in every string
// field and the GUID, group and policy of the stored client.
inline CLIENTTABLEREC Record(uint32_t seed, const std::u16string& os = u"OS A") {
  CLIENTTABLEREC rec = roster_test::MakeRecord(kGuid, "pc-1", 0x0A000001, seed);
  PutText(rec.caInfo.wszDomainName, u"DOMAIN");
  PutText(rec.caInfo.wszUserName, u"user");
  PutText(rec.avInfo.wszProductName, u"Product");
  PutText(rec.osInfo.wszOSVersion, os);
  PutText(rec.osInfo.wszMailClient, u"Mail");
  PutText(rec.osInfo.wszBrowser, u"Browser");
  rec.caInfo.wGroupID = kGroup;
  rec.caInfo.wPolicyID = kPolicy;
  return rec;
}

inline CLIENTTABLEREC FromBytes(const std::vector<uint8_t>& bytes) {
  CLIENTTABLEREC rec;
  EXPECT_EQ(bytes.size(), sizeof(rec));
  std::memcpy(static_cast<void*>(&rec), bytes.data(), std::min(bytes.size(), sizeof(rec)));
  return rec;
}

inline bool SameBytes(const CLIENTTABLEREC& a, const CLIENTTABLEREC& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

}  // namespace merge_test

#endif  // ROSTER_TESTS_MERGE_MERGE_RECORDS_H_
