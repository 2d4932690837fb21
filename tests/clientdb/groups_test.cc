// Groups and the per-OS statistics.
#include <cstring>
#include <ctime>

#include "tests/clientdb/clientdb_fixture.h"

namespace clientdb_test {
namespace {

using GroupsTest = ClientDbTest;

WORD PolicyAtOffset4(const GROUPDETAILS& details) {
  WORD policy = 0;
  std::memcpy(&policy, reinterpret_cast<const BYTE*>(&details) + 4, sizeof(policy));
  return policy;
}

TEST_F(GroupsTest, DefaultGroup0ExistsFromTheStart) {
  GROUPDETAILS details;
  ASSERT_TRUE(DBGetGroupDetails(0, &details, &err_)) << err_;
  EXPECT_EQ(Val(details.wGroupID), 0);
  EXPECT_EQ(PolicyAtOffset4(details), 0);
  EXPECT_EQ(Text(details.wszGroupName), "Default");
}

TEST_F(GroupsTest, AddReadChangeDelete) {
  alignas(8) GROUPDETAILS details;
  std::memset(&details, 0, sizeof(details));
  details.wGroupID = 5;
  details.wPolicyID = 3;
  roster_test::SetName(details.wszGroupName, "Sales '; DROP TABLE groups; --");
  std::memset(details.abReserved, 0xA5, sizeof(details.abReserved));
  ASSERT_TRUE(DBAddGroup(&details, &err_)) << err_;
  EXPECT_FALSE(DBAddGroup(&details, &err_));
  EXPECT_EQ(err_, kDbErrorRecordExists);

  GROUPDETAILS read;
  ASSERT_TRUE(DBGetGroupDetails(5, &read, &err_)) << err_;
  EXPECT_TRUE(SameBytes(&read, &details, sizeof(read)));
  EXPECT_EQ(PolicyAtOffset4(read), 3);

  details.wPolicyID = 4;
  ASSERT_TRUE(DBSetGroupDetails(&details, &err_)) << err_;
  ASSERT_TRUE(DBGetGroupDetails(5, &read, &err_));
  EXPECT_EQ(PolicyAtOffset4(read), 4);

  ASSERT_TRUE(DBDeleteGroup(5, &err_)) << err_;
  EXPECT_FALSE(DBGetGroupDetails(5, &read, &err_));
  EXPECT_EQ(err_, kDbErrorNoRecord);
  EXPECT_FALSE(DBDeleteGroup(5, &err_));
  EXPECT_EQ(err_, kDbErrorNoRecord);
  EXPECT_FALSE(DBSetGroupDetails(&details, &err_));
  EXPECT_EQ(err_, kDbErrorNoRecord);
}

TEST_F(GroupsTest, DeletingAGroupKeepsItsClients) {
  AddGroup(6, 1);
  CLIENTTABLEREC rec = Client("{g}");
  rec.caInfo.wGroupID = 6;
  Insert(rec);
  ASSERT_TRUE(DBDeleteGroup(6, &err_));
  CAINFO ca;
  EXPECT_TRUE(DBGetClientInfo("{g}", &ca, &err_));
  GROUPDETAILS read;
  EXPECT_FALSE(DBGetGroupDetails(ca.wGroupID, &read, &err_));
  EXPECT_EQ(err_, kDbErrorNoRecord);
}

class StatisticsTest : public ClientDbTest {
 protected:
  void Add(const char* guid, const char* os, DWORD status, WORD avFlags) {
    alignas(8) CLIENTTABLEREC rec = Client(guid);
    roster_test::SetName(rec.osInfo.wszOSVersion, os);
    rec.caInfo.dwStatus = status;
    rec.avInfo.wAVFlags = avFlags;
    Insert(rec);
  }
  void Refresh(const char* os) {
    std::u16string text = roster_test::U(os);
    ASSERT_TRUE(DBAddOrvStatisticsData(text.c_str(), &err_)) << err_;
  }
  // "os:clients/connected/protected/flagged" per entry.
  std::vector<std::string> Read() {
    void* data = nullptr;
    if (!DBGetOrvStatisticsData(&data, &err_)) {
      EXPECT_EQ(data, nullptr);
      return {"error " + std::to_string(err_)};
    }
    const ORVSTATISTICSDATA* stats = static_cast<const ORVSTATISTICSDATA*>(data);
    std::vector<std::string> out;
    const int64_t now = std::time(nullptr);
    for (DWORD i = 0; i < stats->dwEntryCount; ++i) {
      const ORVSTATENTRY& e = stats->aEntry[i];
      EXPECT_LE(static_cast<int64_t>(e.qwRefreshTime), now);
      EXPECT_GT(static_cast<int64_t>(e.qwRefreshTime), now - 60);
      out.push_back(Text(e.wszOSVersion) + ":" + std::to_string(e.dwClientCount) + "/" +
                    std::to_string(e.dwConnectedCount) + "/" + std::to_string(e.dwProtectedCount) +
                    "/" + std::to_string(e.dwFlaggedCount));
    }
    EXPECT_TRUE(DBFreeOrvStatisticsData(data, 0, &err_));
    return out;
  }
};

using Strings = std::vector<std::string>;

TEST_F(StatisticsTest, RefreshCountsTheOsNowAndOnlyThatOs) {
  EXPECT_EQ(Read(), (Strings{"error 11"}));
  Add("{a}", "Windows 10", 0x2, 1);
  Add("{b}", "Windows 10", 0x8, 0);
  Add("{c}", "Windows 10", 0xA, 1);
  Add("{d}", "Windows 11", 0x0, 0);
  Refresh("Windows 10");
  EXPECT_EQ(Read(), (Strings{"Windows 10:3/2/2/2"}));
  Refresh("Windows 11");
  EXPECT_EQ(Read(), (Strings{"Windows 10:3/2/2/2", "Windows 11:1/0/0/0"}));

  // A client changes its OS: the figures move when both are refreshed.
  alignas(8) OSINFO os;
  ASSERT_TRUE(DBGetOSInfo("{c}", &os, &err_));
  roster_test::SetName(os.wszOSVersion, "Windows 11");
  ASSERT_TRUE(DBSetOSInfo("{c}", &os, &err_));
  EXPECT_EQ(Read(), (Strings{"Windows 10:3/2/2/2", "Windows 11:1/0/0/0"}));
  Refresh("Windows 11");
  Refresh("Windows 10");
  EXPECT_EQ(Read(), (Strings{"Windows 10:2/1/1/1", "Windows 11:2/1/1/1"}));

  // An OS without clients leaves the statistics.
  ASSERT_TRUE(DBDeleteClientRecord("{d}", &err_));
  ASSERT_TRUE(DBDeleteClientRecord("{c}", &err_));
  Refresh("Windows 11");
  EXPECT_EQ(Read(), (Strings{"Windows 10:2/1/1/1"}));
}

TEST_F(StatisticsTest, OsTextIsBoundVerbatim) {
  const char* hostile = "NT'); DELETE FROM os_stats; --";
  Add("{a}", hostile, 0, 0);
  Refresh("Windows 10");
  Refresh(hostile);
  EXPECT_EQ(Read(), (Strings{std::string(hostile) + ":1/0/0/0"}));
}

TEST_F(StatisticsTest, StatisticsDataIsGivenBackOnce) {
  Add("{a}", "X", 0, 0);
  Refresh("X");
  void* data = nullptr;
  ASSERT_TRUE(DBGetOrvStatisticsData(&data, &err_));
  ASSERT_TRUE(DBFreeOrvStatisticsData(data, 0, &err_));
  err_ = 0;
  EXPECT_FALSE(DBFreeOrvStatisticsData(data, 0, &err_));
  EXPECT_EQ(err_, kDbErrorInvalidArgument);
}

}  // namespace
}  // namespace clientdb_test
