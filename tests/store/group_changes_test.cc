// The bulk group and policy changes against the client database double:
// what each client ends up with, the lines traced, where a failure stops,
// and that the group's list is always given back.
#include <algorithm>

#include "roster/roster.h"
#include "tests/store/store_fixture.h"

namespace store_test {
namespace {

// The bulk calls take the source group first and the target second. SetUp gives the two groups
// different policies, 3 for group 5 and 11 for group 7, so a lookup of the wrong group shows in
// the results.
constexpr WORD kFrom = 5;
constexpr WORD kTo = 7;
// This is the policy SetUp gives the source group. A call that passes 3 therefore asks for no
// policy change, while one that passes 4 does.
constexpr WORD kPolicy = 3;
constexpr const char* kFirst = "{00000000-0000-4000-8000-00000000000A}";
constexpr const char* kSecond = "{00000000-0000-4000-8000-00000000000B}";
constexpr const char* kOther = "{00000000-0000-4000-8000-00000000000C}";
// Pending tasks below and above the policy bit, which must survive.
constexpr QWORD kOtherTasks = 0x1000000001ull;

// The client's own policy is 9, which differs from the source group's 3, the target's 11 and the
// requested 4. Copying any of these into the client, or comparing the request with the client's
// own policy, would make a test fail.
CLIENTTABLEREC Member(const char* guid, WORD group, uint32_t seed) {
  CLIENTTABLEREC rec = roster_test::MakeRecord(guid, guid, 0x0A000000 + seed, seed);
  rec.caInfo.wGroupID = group;
  rec.caInfo.wPolicyID = 9;
  rec.caInfo.dwfOfflineTask = kOtherTasks;
  return rec;
}

// `rec` with its agent sub-record changed as the bulk change should.
CLIENTTABLEREC Changed(CLIENTTABLEREC rec, WORD group, bool policyBit) {
  // wPolicyID is deliberately not touched: comparing whole records against this result also proves
  // that the bulk change leaves the client's policy at 9.
  rec.caInfo.wGroupID = group;
  // The mark is ORed in, so kOtherTasks 0x1000000001 becomes 0x1000000009. Bit 36 is lost if the
  // mask is ever handled in 32 bits.
  if (policyBit) rec.caInfo.dwfOfflineTask = rec.caInfo.dwfOfflineTask | 0x8ull;
  return rec;
}

// Two clients sit in the source group and one in the target. The third must come out of each move
// byte for byte the same, which catches a change that touches clients outside its list.
class GroupChangesTest : public ::testing::Test {
 protected:
  // It starts with a Reset, so it can also be called in the middle of a test; the failure test
  // does this for each of its cases. Traces are cleared last, so a test sees only the lines of its
  // own calls.
  void SetUp() override {
    Db().Reset();
    Db().PutGroup(kFrom, kPolicy);
    Db().PutGroup(kTo, 11);
    Db().PutClient(first_);
    Db().PutClient(other_);
    Db().PutClient(second_);
    Traces::Clear();
  }
  // The list checks run after each test and before the double is reset, so a list that is leaked
  // or wrongly freed on any path fails the test that caused it.
  void TearDown() override {
    EXPECT_EQ(Db().OutstandingLists(), 0);
    EXPECT_EQ(Db().BadFrees(), 0);
    Db().Reset();
  }
  static std::vector<uint8_t> StoredBytes(const char* guid) { return BytesOf(*Db().Client(guid)); }
  static size_t Stores() { return Db().CallsTo("DBSetClientInfo").size(); }

  const CLIENTTABLEREC first_ = Member(kFirst, kFrom, 1);
  const CLIENTTABLEREC second_ = Member(kSecond, kFrom, 2);
  const CLIENTTABLEREC other_ = Member(kOther, kTo, 3);  // already in the target group
};

TEST_F(GroupChangesTest, MoveWithTheGroupsOwnPolicyChangesOnlyTheGroup) {
  // The request equals group 5's policy, so no pending bit is raised, although the target group's
  // policy 11 and the clients' own 9 both differ from it.
  EXPECT_EQ(ChangeClientsGroupIDAndPolicyID(kFrom, kTo, kPolicy), 1);
  EXPECT_EQ(StoredBytes(kFirst), BytesOf(Changed(first_, kTo, false)));
  EXPECT_EQ(StoredBytes(kSecond), BytesOf(Changed(second_, kTo, false)));
  EXPECT_EQ(StoredBytes(kOther), BytesOf(other_));
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:GROUPID = 5 POLICY = 3",
                                    "2:before calling SetClientAgentInfoByName",
                                    "2:before calling SetClientAgentInfoByName", "2:Exit"}));
  for (const auto& line : Traces::All()) {
    EXPECT_EQ(line.function, "ChangeClientsGroupIDAndPolicyID");
    EXPECT_EQ(line.file, "roster");
  }
  // The group query as the database documents it, and the clients stored
  // in the list's order.
  const auto query = Db().CallsTo("DBGetClientsFor");
  // The assertion stops the test here, because the lines below index into the result. The same
  // holds for the two stores further down.
  ASSERT_EQ(query.size(), 1u);
  EXPECT_EQ(query[0].value, kSelectGroup);
  // The group key is compared as raw bytes, low byte first: group 5 is 05 00.
  EXPECT_EQ(query[0].data, (std::vector<uint8_t>{kFrom, 0}));
  EXPECT_FALSE(query[0].flag);
  const auto stores = Db().CallsTo("DBSetClientInfo");
  ASSERT_EQ(stores.size(), 2u);
  EXPECT_EQ(stores[0].guid, kFirst);
  EXPECT_EQ(stores[1].guid, kSecond);
  EXPECT_EQ(Db().CallsTo("DBGetGroupDetails")[0].value, kFrom);
  // Each client's read and write are one atomic step of the database.
  const std::vector<std::string> step = {"DBBeginTransaction", "DBGetClientInfo", "DBSetClientInfo",
                                         "DBEndTransaction"};
  // The whole sequence is 11 calls: the group lookup and the list query, four calls for each of
  // the two clients, and one free at the end.
  std::vector<std::string> expected = {"DBGetGroupDetails", "DBGetClientsFor"};
  for (int i = 0; i < 2; ++i) expected.insert(expected.end(), step.begin(), step.end());
  expected.push_back("DBFreeClientTableRecords");
  EXPECT_EQ(Db().CallNames(), expected);
}

TEST_F(GroupChangesTest, MoveWithAnotherPolicyRaisesThePendingTaskOnEveryClient) {
  // Policy 4 differs from the group's 3, so each client gets bit 0x8 as well as the new group, and
  // the mismatch line is traced once per client rather than once per change.
  EXPECT_EQ(ChangeClientsGroupIDAndPolicyID(kFrom, kTo, 4), 1);
  EXPECT_EQ(StoredBytes(kFirst), BytesOf(Changed(first_, kTo, true)));
  EXPECT_EQ(StoredBytes(kSecond), BytesOf(Changed(second_, kTo, true)));
  const std::string before = "2:before calling SetClientAgentInfoByName";
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:GROUPID = 5 POLICY = 4", "2:Policy ID not same",
                                    before, "2:Policy ID not same", before, "2:Exit"}));
}

TEST_F(GroupChangesTest, APendingPolicyTaskStaysSetAndNoOtherBitMoves) {
  CLIENTTABLEREC marked = first_;
  // The mask already holds the policy bit, so ORing 0x8 into it changes nothing. Toggling the bit
  // would clear it, and adding 8 would carry into higher bits; either would break the comparison.
  marked.caInfo.dwfOfflineTask = AS_OFFLINE_PENDING_TASK_DEFINED_BITS;
  Db().PutClient(marked);
  EXPECT_EQ(ChangePolicyForGroupClients(kFrom, 4), 1);
  const QWORD first = Db().Client(kFirst)->caInfo.dwfOfflineTask;
  const QWORD second = Db().Client(kSecond)->caInfo.dwfOfflineTask;
  EXPECT_EQ(first, AS_OFFLINE_PENDING_TASK_DEFINED_BITS);
  EXPECT_EQ(second, kOtherTasks | 0x8ull);
}

TEST_F(GroupChangesTest, PolicyMarkStoresNothingWhenTheGroupHasThatPolicy) {
  // With an equal policy the clients are still listed and the list still freed, but no transaction
  // is opened for them.
  EXPECT_EQ(ChangePolicyForGroupClients(kFrom, kPolicy), 1);
  EXPECT_EQ(Stores(), 0u);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:GROUPID = 5 POLICY = 3", "2:Exit"}));
  EXPECT_EQ(Db().CallNames(),
            (Lines{"DBGetGroupDetails", "DBGetClientsFor", "DBFreeClientTableRecords"}));
}

TEST_F(GroupChangesTest, PolicyMarkLeavesGroupAndPolicyIdsAlone) {
  EXPECT_EQ(ChangePolicyForGroupClients(kFrom, 4), 1);
  // Passing kFrom keeps the group in the expected record, so the pending bit is the only
  // difference. The new policy 4 appears nowhere in the client.
  EXPECT_EQ(StoredBytes(kFirst), BytesOf(Changed(first_, kFrom, true)));
  EXPECT_EQ(StoredBytes(kSecond), BytesOf(Changed(second_, kFrom, true)));
  EXPECT_EQ(StoredBytes(kOther), BytesOf(other_));
  const std::string before = "2:before calling SetClientAgentInfoByName";
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:GROUPID = 5 POLICY = 4", "2:Policy ID not same",
                                    before, "2:Policy ID not same", before, "2:Exit"}));
  for (const auto& line : Traces::All()) EXPECT_EQ(line.function, "ChangePolicyForGroupClients");
}

// Every failure stops the change where it is: what was stored stays stored.
TEST_F(GroupChangesTest, FailuresStopTheChangeWithTheirLine) {
  struct Case {
    const char* label;
    const char* call;
    // Counts the matching calls let through before the fault. With 1, the first client's read or
    // store succeeds and the second client's fails.
    int skip;
    const char* line;
    bool firstMoved;
  };
  const Case cases[] = {
      {"group", "DBGetGroupDetails", 0, "1:DBGetGroupDetails Failed", false},
      {"query", "DBGetClientsFor", 0, "1:DBGetClientsFor Failed", false},
      {"first read", "DBGetClientInfo", 0, "1:DBGetClientInfo Failed", false},
      {"first store", "DBSetClientInfo", 0, "1:DBSetClientInfo Failed", false},
      {"second read", "DBGetClientInfo", 1, "1:DBGetClientInfo Failed", true},
      {"second store", "DBSetClientInfo", 1, "1:DBSetClientInfo Failed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The framework runs SetUp once per test, not per case, so it is called again to put back
    // clients moved by the case before.
    SetUp();
    Db().FailNext(c.call, kError, c.skip);
    EXPECT_EQ(ChangeClientsGroupIDAndPolicyID(kFrom, kTo, 4), 0);
    const Lines lines = Traces::Lines();
    ASSERT_FALSE(lines.empty());
    // Only the last line is compared, because the number of mismatch lines before it depends on
    // how far the change got.
    EXPECT_EQ(lines.back(), c.line);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "2:Exit"), 0);
    EXPECT_EQ(StoredBytes(kFirst), BytesOf(c.firstMoved ? Changed(first_, kTo, true) : first_));
    EXPECT_EQ(StoredBytes(kSecond), BytesOf(second_));
    // Checked inside the loop, since the next case resets the double and TearDown would see only
    // the last one.
    EXPECT_EQ(Db().OutstandingLists(), 0);
  }
}

// A client deleted since the group was listed (the database no longer finds
// it) is passed over like one that moved; the clients after it still move.
TEST_F(GroupChangesTest, AClientDeletedMeanwhileIsPassedOver) {
  for (const bool move : {true, false}) {
    SCOPED_TRACE(move ? "move" : "policy mark");
    SetUp();
    Db().FailNext("DBGetClientInfo", kDbErrorNoRecord);
    EXPECT_EQ(move ? ChangeClientsGroupIDAndPolicyID(kFrom, kTo, 4)
                   : ChangePolicyForGroupClients(kFrom, 4),
              1);
    EXPECT_EQ(Traces::Texts(1), Lines{});
    EXPECT_EQ(Traces::Lines().back(), "2:Exit");
    EXPECT_EQ(StoredBytes(kFirst), BytesOf(first_));
    EXPECT_EQ(StoredBytes(kSecond), BytesOf(Changed(second_, move ? kTo : kFrom, true)));
    EXPECT_EQ(Stores(), 1u);
  }
}

TEST_F(GroupChangesTest, AGroupWithoutClientsFailsBothChanges) {
  Db().PutGroup(8, kPolicy);
  // Group 8 exists, so its lookup succeeds and the list query is what fails. An empty group is
  // thus a failure with result 0, even when the policy already matches.
  EXPECT_EQ(ChangePolicyForGroupClients(8, kPolicy), 0);
  EXPECT_EQ(ChangeClientsGroupIDAndPolicyID(8, kTo, kPolicy), 0);
  EXPECT_EQ(Traces::Texts(1), (Lines{"DBGetClientsFor Failed", "DBGetClientsFor Failed"}));
}

// Each client is read again before it is stored: what changed in it since
// the group was listed is kept, and a client that left the group stays
// where it went. The other writer acts before the first client's step, as
// the step's bracket would make it.
TEST_F(GroupChangesTest, ChangesMadeMeanwhileAreNotUndone) {
  // The hook runs at each client's transaction. Without this latch the second run would put the
  // other writer's version back over a client already handled.
  bool once = false;
  Db().Before("DBBeginTransaction", [&] {
    if (once) return;
    once = true;
    CLIENTTABLEREC connected = second_;
    connected.caInfo.dwStatus = 0x2;
    connected.caInfo.dwfOfflineTask = 0x4;
    Db().PutClient(connected);
    CLIENTTABLEREC moved = first_;
    moved.caInfo.wGroupID = 9;
    Db().PutClient(moved);
  });
  EXPECT_EQ(ChangeClientsGroupIDAndPolicyID(kFrom, kTo, 4), 1);
  CLIENTTABLEREC second = Changed(second_, kTo, false);
  second.caInfo.dwStatus = 0x2;
  // The other writer replaced the task mask with 0x4, so the expected value is 0xC. Seeing
  // kOtherTasks here would mean the record from the old list had been stored.
  second.caInfo.dwfOfflineTask = 0x4 | 0x8;
  EXPECT_EQ(StoredBytes(kSecond), BytesOf(second));
  const WORD firstGroup = Db().Client(kFirst)->caInfo.wGroupID;
  EXPECT_EQ(firstGroup, 9);
  // The single store is the second client's. The first, now in group 9, is skipped and the whole
  // change still returns 1.
  EXPECT_EQ(Stores(), 1u);
}

}  // namespace
}  // namespace store_test
