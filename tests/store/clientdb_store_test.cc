// The GUID-keyed store through the real libroster.so and libclientdb.so, in
// a fresh console root: what a record looks like after the round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "outside/clientdb.h"
#include "roster/roster.h"
#include "tests/util/testutil.h"
#include "tests/doubles/trace_capture.h"

namespace {

using roster_test::Traces;
using Lines = std::vector<std::string>;

// Adds, reads, moves and replaces clients by GUID through the real libraries and compares the
// records byte for byte. Each test gets its own console root, and the group has to exist before a
// client is added to it. The policy in a whole record comes from the client's group at the time of
// reading, not from the record that was stored, so most comparisons patch that one field first.
// Trace lines are cleared before the step whose output is checked.
constexpr const char* kGuid = "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}";
constexpr WORD kGroup = 7;
constexpr WORD kGroupPolicy = 42;
constexpr WORD kOwnPolicy = 5;

// Compares whole objects, padding included, so a field the test did not think of cannot change
// unnoticed.
template <class T>
std::vector<uint8_t> BytesOf(const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  return std::vector<uint8_t>(p, p + sizeof(T));
}

// The record's own policy, 5, differs from the group's, 42, so a read shows which of the two was
// used.
CLIENTTABLEREC Record(const char* guid, uint32_t seed) {
  CLIENTTABLEREC rec = roster_test::MakeRecord(guid, "pc-store", 0x0A000002, seed);
  rec.caInfo.wGroupID = kGroup;
  rec.caInfo.wPolicyID = kOwnPolicy;
  return rec;
}

// The ASSERT ends only this helper, not the test that called it.
void AddGroup(WORD id, WORD policy) {
  GROUPDETAILS details;
  std::memset(&details, 0, sizeof(details));
  details.wGroupID = id;
  details.wPolicyID = policy;
  DWORD error = 0;
  ASSERT_EQ(DBAddGroup(&details, &error), 1) << error;
}

// Counts the ordinary side only; the replication side keeps its clients elsewhere.
DWORD ClientCount() {
  DWORD count = 0;
  DWORD error = 0;
  EXPECT_EQ(DBGetClientRecordCount(&count, &error), 1) << error;
  return count;
}

class ClientDbStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddGroup(kGroup, kGroupPolicy);
    // Drops the lines left by the setup, so that a test sees only its own.
    Traces::Clear();
  }
  roster_test::TempConsoleRoot root_;
};

TEST_F(ClientDbStoreTest, RecordAddedByGuidReadsBackWithTheGroupsPolicy) {
  const CLIENTTABLEREC rec = Record(kGuid, 1);
  ASSERT_EQ(AddClientTableRecByGUID(kGuid, &rec), 1);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:Exit"}));

  CLIENTTABLEREC back;
  ASSERT_EQ(GetClientTableRecByGUID(kGuid, &back), 1);
  CLIENTTABLEREC expected = rec;
  // The single expected difference: 5 went in and 42 comes out.
  expected.caInfo.wPolicyID = kGroupPolicy;
  EXPECT_EQ(BytesOf(back), BytesOf(expected));

  // The agent sub-record alone keeps its own policy.
  CAINFO agent;
  ASSERT_EQ(GetClientAgentInfoByGUID(kGuid, &agent), 1);
  EXPECT_EQ(BytesOf(agent), BytesOf(rec.caInfo));
}

TEST_F(ClientDbStoreTest, AddingAnExistingGuidReplacesTheRecord) {
  const CLIENTTABLEREC first = Record(kGuid, 1);
  const CLIENTTABLEREC second = Record(kGuid, 2);
  ASSERT_EQ(AddClientTableRecByGUID(kGuid, &first), 1);
  Traces::Clear();
  ASSERT_EQ(AddClientTableRecByGUID(kGuid, &second), 1);
  // The update path writes no "2:Exit" line, although the add succeeds.
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "1:Record already exists. So updating.."}));
  CLIENTTABLEREC back;
  ASSERT_EQ(GetClientTableRecByGUID(kGuid, &back), 1);
  CLIENTTABLEREC expected = second;
  expected.caInfo.wPolicyID = kGroupPolicy;
  EXPECT_EQ(BytesOf(back), BytesOf(expected));
  EXPECT_EQ(ClientCount(), 1u);
}

TEST_F(ClientDbStoreTest, GuidDifferingOnlyInCaseAddsAnyOtherIsRefused) {
  const CLIENTTABLEREC rec = Record(kGuid, 3);
  const std::string lower = "{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}";
  // The key is in lower case and the record's GUID in upper case. Both spellings find the client
  // afterwards.
  ASSERT_EQ(AddClientTableRecByGUID(lower.c_str(), &rec), 1);
  CLIENTTABLEREC back;
  EXPECT_EQ(GetClientTableRecByGUID(lower.c_str(), &back), 1);
  EXPECT_EQ(GetClientTableRecByGUID(kGuid, &back), 1);

  Traces::Clear();
  // Differs from the key only in its last digit, E for D. The add is refused and the count below
  // stays at 1.
  const CLIENTTABLEREC other = Record("{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4E}", 4);
  EXPECT_EQ(AddClientTableRecByGUID(kGuid, &other), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "1:Invalid GUID"}));
  EXPECT_EQ(ClientCount(), 1u);
}

// A stored client always has a group: the database keeps a group that
// has clients and refuses a move to a group that does not exist.
TEST_F(ClientDbStoreTest, AClientCanAlwaysBeReadWhole) {
  const CLIENTTABLEREC rec = Record(kGuid, 5);
  ASSERT_EQ(AddClientTableRecByGUID(kGuid, &rec), 1);
  DWORD error = 0;
  // Deleting the group would leave the client without a policy to read, so the database refuses
  // while the client is in it.
  EXPECT_EQ(DBDeleteGroup(kGroup, &error), 0);
  EXPECT_EQ(error, kDbErrorGroupInUse);
  Traces::Clear();
  EXPECT_EQ(SetClientGroupIDByGUID(kGuid, 99), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "1:DBSetClientInfo failed"}));
  CLIENTTABLEREC back;
  ASSERT_EQ(GetClientTableRecByGUID(kGuid, &back), 1);
  // The failed move to group 99 left the client in group 7, and the read still finds policy 42.
  EXPECT_EQ(back.caInfo.wGroupID, kGroup);
  EXPECT_EQ(back.caInfo.wPolicyID, kGroupPolicy);
}

TEST_F(ClientDbStoreTest, MovedClientReadsWithTheNewGroupsPolicy) {
  // Group 8 has policy 99. The move sets only the group; the policy follows when the record is
  // read.
  AddGroup(8, 99);
  const CLIENTTABLEREC rec = Record(kGuid, 6);
  ASSERT_EQ(AddClientTableRecByGUID(kGuid, &rec), 1);
  ASSERT_EQ(SetClientGroupIDByGUID(kGuid, 8), 1);
  CLIENTTABLEREC back;
  ASSERT_EQ(GetClientTableRecByGUID(kGuid, &back), 1);
  EXPECT_EQ(back.caInfo.wGroupID, 8);
  EXPECT_EQ(back.caInfo.wPolicyID, 99);
}

TEST_F(ClientDbStoreTest, ReplicationSideRoundTrip) {
  const CLIENTTABLEREC rec = Record(kGuid, 7);
  ASSERT_EQ(RpAddClientTableRecByGUID(kGuid, &rec), 1);
  const CLIENTTABLEREC second = Record(kGuid, 8);
  Traces::Clear();
  ASSERT_EQ(RpAddClientTableRecByGUID(kGuid, &second), 1);
  // On this side the entry line ends with a full stop.
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry.", "1:Record already exists. So updating.."}));

  CLIENTTABLEREC back;
  ASSERT_EQ(RpGetClientTableRecByGUID(kGuid, &back), 1);
  CLIENTTABLEREC expected = second;
  // The group was added once, through DBAddGroup, and its policy applies here too: the two sides
  // share groups but not clients.
  expected.caInfo.wPolicyID = kGroupPolicy;
  EXPECT_EQ(BytesOf(back), BytesOf(expected));
  DWORD count = 0;
  EXPECT_EQ(RpGetClientRecordCount(&count), 1);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(ClientCount(), 0u);  // the ordinary side is another store
}

}  // namespace
