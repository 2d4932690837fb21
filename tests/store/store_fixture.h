// The stored client the GUID-keyed tests start from: one client in a group
// whose policy differs from the client's own, in the client database double.
#ifndef ROSTER_TESTS_STORE_STORE_FIXTURE_H_
#define ROSTER_TESTS_STORE_STORE_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "roster/record.h"
#include "tests/doubles/clientdb_double.h"
#include "tests/util/testutil.h"
#include "tests/doubles/trace_capture.h"

namespace store_test {

using roster_test::Db;
using roster_test::Traces;
using Lines = std::vector<std::string>;

inline constexpr const char* kGuid = "5C1E0F2A-77B4-4D1C-9A3E-00C0FFEE0001";
inline constexpr WORD kGroup = 7;
inline constexpr WORD kGroupPolicy = 42;
inline constexpr WORD kOwnPolicy = 5;
inline constexpr DWORD kError = 77;

template <class T>
std::vector<uint8_t> BytesOf(const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  return std::vector<uint8_t>(p, p + sizeof(T));
}

template <class T>
T Filled(uint8_t byte) {
  T value;
  std::memset(static_cast<void*>(&value), byte, sizeof(T));
  return value;
}

inline CLIENTTABLEREC StoredRecord(const char* guid = kGuid, uint32_t seed = 1) {
  CLIENTTABLEREC rec = roster_test::MakeRecord(guid, "pc-one", 0x0A000001, seed);
  rec.caInfo.wGroupID = kGroup;
  rec.caInfo.wPolicyID = kOwnPolicy;
  return rec;
}

// `rec` as a whole-record read gives it: with its group's policy.
inline CLIENTTABLEREC WithGroupPolicy(CLIENTTABLEREC rec, WORD policy = kGroupPolicy) {
  rec.caInfo.wPolicyID = policy;
  return rec;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Db().Reset();
    Db().PutGroup(kGroup, kGroupPolicy);
    Db().PutClient(stored_);
    Db().PutRpClient(stored_);
    Traces::Clear();
  }
  void TearDown() override { Db().Reset(); }

  const CLIENTTABLEREC stored_ = StoredRecord();
};

}  // namespace store_test

#endif  // ROSTER_TESTS_STORE_STORE_FIXTURE_H_
