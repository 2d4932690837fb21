// Groups.
#include <cstring>
#include <ctime>
#include <functional>

#include "tests/clientdb/clientdb_fixture.h"

namespace clientdb_test {
namespace {

using GroupsTest = ClientDbTest;

// Takes groups through their life and checks the tie between groups and clients: a group in use
// cannot be deleted, and a client cannot be written into a group that does not exist. Each refusal
// has its own error code, and the store is read again afterwards to show that it did not change.
// The policy is read from byte 4 of the structure, not by its member name, so the tests also
// notice a shift in the layout. The last test depends on its order, as it empties the ordinary
// side first and the replication side after it.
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
  // Clears the bytes behind the name too, since the whole structure is compared after reading.
  std::memset(&details, 0, sizeof(details));
  details.wGroupID = 5;
  details.wPolicyID = 3;
  // The quote and the SQL behind it must come back as plain text.
  roster_test::SetName(details.wszGroupName, "Sales '; DROP TABLE groups; --");
  // A pattern in the reserved bytes shows that they are stored and not zeroed.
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

// Every stored client keeps a group that exists, on either side, so that
// it can always be read whole.
TEST_F(GroupsTest, AGroupWithClientsStaysAndNoClientGoesIntoAMissingGroup) {
  AddGroup(6, 1);
  CLIENTTABLEREC rec = Client("{g}");
  rec.caInfo.wGroupID = 6;
  Insert(rec);
  EXPECT_FALSE(DBDeleteGroup(6, &err_));
  EXPECT_EQ(err_, kDbErrorGroupInUse);
  GROUPDETAILS read;
  EXPECT_TRUE(DBGetGroupDetails(6, &read, &err_));

  // Group 9 is not created in this test, so each write that uses this record has to be refused.
  CLIENTTABLEREC moved = rec;
  moved.caInfo.wGroupID = 9;
  const struct {
    const char* name;
    std::function<BOOLEAN(DWORD*)> call;
  } writes[] = {
      {"insert",
       [&](DWORD* e) {
         CLIENTTABLEREC other = moved;
         // A GUID of its own, so that the insert cannot fail because {g} exists.
         std::strcpy(other.caInfo.szClientGUID, "{other}");
         return DBInsertClientRecord(&other, e);
       }},
      {"update", [&](DWORD* e) { return DBUpdateClientRecord("{g}", &moved, 0, e); }},
      {"set agent", [&](DWORD* e) { return DBSetClientInfo("{g}", &moved.caInfo, e); }},
      {"set agent ex", [&](DWORD* e) { return DBSetClientInfoEx("{g}", &moved.caInfo, 3, e); }},
      {"by column",
       [&](DWORD* e) {
         WORD group = 9;
         return DBSetClientDataByColumn(reinterpret_cast<DBARG>("{g}"),
                                        reinterpret_cast<DBARG>("GroupID"),
                                        reinterpret_cast<DBARG>(&group), e);
       }},
      {"rp add", [&](DWORD* e) { return RpDBAddClientTableRecByGUID(&moved, e); }},
  };
  for (const auto& w : writes) {
    DWORD e = 0;
    EXPECT_FALSE(w.call(&e)) << w.name;
    EXPECT_EQ(e, kDbErrorNoGroup) << w.name;
  }
  CAINFO ca;
  ASSERT_TRUE(DBGetClientInfo("{g}", &ca, &err_));
  // The refused writes neither moved {g} out of group 6 nor stored {other}.
  EXPECT_EQ(Val(ca.wGroupID), 6);
  EXPECT_EQ(Count(), 1u);

  // A replication-side client holds its group too; the refusal of a
  // missing client still says so.
  ASSERT_TRUE(RpDBAddClientTableRecByGUID(&rec, &err_)) << err_;
  ASSERT_TRUE(DBDeleteClientRecord("{g}", &err_));
  // The ordinary client is gone, so the replication-side record alone holds the group now.
  EXPECT_FALSE(DBDeleteGroup(6, &err_));
  EXPECT_EQ(err_, kDbErrorGroupInUse);
  EXPECT_FALSE(RpDBUpdateClientTableRecByGUID("{g}", &moved, &err_));
  EXPECT_EQ(err_, kDbErrorNoGroup);
  // The opposite case: `rec` names group 6, which exists, but its client has been deleted, so the
  // code is that of an absent record.
  EXPECT_FALSE(DBUpdateClientRecord("{g}", &rec, 0, &err_));
  EXPECT_EQ(err_, kDbErrorNoRecord);
  ASSERT_TRUE(RpDBDeleteClientRecord("{g}", &err_));
  // With the last client gone from both sides, the same call succeeds.
  EXPECT_TRUE(DBDeleteGroup(6, &err_)) << err_;
}

}  // namespace
}  // namespace clientdb_test
