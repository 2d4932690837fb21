// The merge against the real client database: what the console changes
// between two reports survives the second report's merge.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "outside/clientdb.h"
#include "roster/roster.h"
#include "tests/merge/merge_records.h"

namespace merge_test {
namespace {

using roster_test::Utf8;

constexpr WORD kFirstGroup = 5, kFirstPolicy = 50;
constexpr WORD kSecondGroup = 6, kSecondPolicy = 60;

void AddGroup(WORD group, WORD policy) {
  GROUPDETAILS details;
  std::memset(&details, 0, sizeof(details));
  details.wGroupID = group;
  details.wPolicyID = policy;
  PutText(details.wszGroupName, u"group " + roster_test::U(std::to_string(group)));
  DWORD error = 0;
  ASSERT_TRUE(DBAddGroup(&details, &error)) << error;
}

class MergeClientDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddGroup(kFirstGroup, kFirstPolicy);
    AddGroup(kSecondGroup, kSecondPolicy);
    first = Record(21);
    first.caInfo.wGroupID = kFirstGroup;
    first.caInfo.wPolicyID = kFirstPolicy;
    first.caInfo.dwfOfflineTask = 0;
    roster_test::Traces::Clear();
  }

  roster_test::TempConsoleRoot root;
  CLIENTTABLEREC first;
  DWORD error = kUntouched;
};

TEST_F(MergeClientDbTest, ConsoleChangesBetweenTwoReportsSurviveTheSecondMerge) {
  // The first report of a new client adds it.
  ASSERT_EQ(MergeAndUpdateClientRecordEx(kGuid, nullptr, &first, 0, &error), 1);

  // The console moves the client and raises a pending task for it.
  ASSERT_EQ(SetClientGroupIDByGUID(kGuid, kSecondGroup), 1);
  CAINFO agent;
  ASSERT_EQ(GetClientAgentInfoByGUID(kGuid, &agent), 1);
  agent.dwfOfflineTask |= AS_OFFLINE_PENDING_TASK_UM_ROLLBACK_BY_GUID;
  ASSERT_EQ(SetClientAgentInfoByGUID(kGuid, &agent), 1);

  // The second report changes the name, the status and a time stamp, and
  // clears a task bit the client had never reported.
  CLIENTTABLEREC second = first;
  PutText(second.caInfo.wszComputerName, u"pc-renamed");
  second.caInfo.dwStatus = first.caInfo.dwStatus ^ 0x2;
  second.caInfo.stLastConnection.st.wMinute ^= 1;
  roster_test::Traces::Clear();
  ASSERT_EQ(MergeAndUpdateClientRecordEx(kGuid, &first, &second, 0, &error), 1);
  EXPECT_EQ(MergeLines().back(), "2:Exit.");

  CLIENTTABLEREC merged;
  ASSERT_EQ(GetClientTableRecByGUID(kGuid, &merged), 1);
  EXPECT_EQ(merged.caInfo.wGroupID, kSecondGroup);
  EXPECT_EQ(merged.caInfo.wPolicyID, kSecondPolicy);
  EXPECT_EQ(merged.caInfo.dwfOfflineTask, AS_OFFLINE_PENDING_TASK_UM_ROLLBACK_BY_GUID);
  EXPECT_EQ(Utf8(merged.caInfo.wszComputerName), "pc-renamed");
  EXPECT_EQ(merged.caInfo.dwStatus, second.caInfo.dwStatus);
  EXPECT_EQ(std::memcmp(&merged.caInfo.stLastConnection, &second.caInfo.stLastConnection,
                        sizeof(CLIENTTIME)),
            0);
  EXPECT_EQ(error, kUntouched);
}

// A damaged sub-record is no missing client: the merge fails with the
// database's error value and writes nothing, so the console's pending task
// stays. A group with clients cannot be deleted from under them.
TEST_F(MergeClientDbTest, ADamagedRowAndAGroupDeleteLeaveTheRecordAndItsTasks) {
  ASSERT_EQ(MergeAndUpdateClientRecordEx(kGuid, nullptr, &first, 0, &error), 1);
  CAINFO raised = first.caInfo;  // the console raises a task
  raised.dwfOfflineTask = AS_OFFLINE_PENDING_TASK_UM_ROLLBACK_BY_GUID;
  ASSERT_EQ(SetClientAgentInfoByGUID(kGuid, &raised), 1);
  CLIENTTABLEREC second = first;
  second.caInfo.dwfOfflineTask = 0x1;
  second.caInfo.dwStatus ^= 0x2;

  DWORD dbError = 0;
  EXPECT_EQ(DBDeleteGroup(kFirstGroup, &dbError), 0);
  EXPECT_EQ(dbError, kDbErrorGroupInUse);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((root.ConfigDir() + "clientdb.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE clients SET avinfo = x'00'", nullptr, nullptr, nullptr),
            SQLITE_OK);
  roster_test::Traces::Clear();
  EXPECT_EQ(MergeAndUpdateClientRecordEx(kGuid, &first, &second, 0, &error), 0);
  EXPECT_EQ(error, kDbErrorCorrupt);
  EXPECT_EQ(MergeLines().back(), "1:GetClientTableRecByGUID failed.");
  CAINFO agent;
  ASSERT_EQ(GetClientAgentInfoByGUID(kGuid, &agent), 1);
  EXPECT_EQ(std::memcmp(&agent, &raised, sizeof(agent)), 0);

  // Mended, the next report merges into the record the console left.
  ASSERT_EQ(SetClientAVInfoByGUID(kGuid, &first.avInfo), 1);
  sqlite3_close(db);
  ASSERT_EQ(MergeAndUpdateClientRecordEx(kGuid, &first, &second, 0, &error), 1);
  ASSERT_EQ(GetClientAgentInfoByGUID(kGuid, &agent), 1);
  EXPECT_EQ(agent.dwfOfflineTask, AS_OFFLINE_PENDING_TASK_UM_ROLLBACK_BY_GUID | 0x1);
}

TEST_F(MergeClientDbTest, ReplicationSideKeepsItsOwnRecord) {
  ASSERT_EQ(MergeAndUpdateClientRecordEx(kGuid, nullptr, &first, 1, &error), 1);
  CLIENTTABLEREC second = first;
  PutText(second.osInfo.wszOSVersion, u"OS B");
  ASSERT_EQ(MergeAndUpdateClientRecordEx(kGuid, &first, &second, 1, &error), 1);

  CLIENTTABLEREC stored;
  ASSERT_EQ(RpGetClientTableRecByGUID(kGuid, &stored), 1);
  EXPECT_EQ(Utf8(stored.osInfo.wszOSVersion), "OS B");
  EXPECT_EQ(GetClientTableRecByGUID(kGuid, &stored), 0);  // nothing on the ordinary side
}

}  // namespace
}  // namespace merge_test
