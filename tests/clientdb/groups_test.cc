// Groups.
#include <cstring>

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

}  // namespace
}  // namespace clientdb_test
