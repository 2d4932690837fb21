// Clients of the ordinary side: whole records and sub-records by GUID.
#include <cstring>
#include <functional>

#include "tests/clientdb/clientdb_fixture.h"

namespace clientdb_test {
namespace {

using RecordsTest = ClientDbTest;

// Makes the round trip twice, first with the parts as one insert stored them and then with each
// part replaced by its own setter. Both records carry the same GUID, because a set whose bytes
// name another GUID is refused as a key mismatch.
TEST_F(RecordsTest, SubRecordsComeBackByteForByte) {
  // Every byte random: unterminated texts and odd values included.
  CLIENTTABLEREC rec = roster_test::MakeRecord("{guid-1}", "PC1", 7, 42);
  Insert(rec);
  CAINFO ca;
  OSINFO os;
  AVINFO av;
  ASSERT_TRUE(DBGetClientInfo("{guid-1}", &ca, &err_)) << err_;
  ASSERT_TRUE(DBGetOSInfo("{guid-1}", &os, &err_)) << err_;
  ASSERT_TRUE(DBGetAVInfo("{guid-1}", &av, &err_)) << err_;
  EXPECT_TRUE(SameBytes(&ca, &rec.caInfo, sizeof(ca)));
  EXPECT_TRUE(SameBytes(&os, &rec.osInfo, sizeof(os)));
  EXPECT_TRUE(SameBytes(&av, &rec.avInfo, sizeof(av)));

  CLIENTTABLEREC other = roster_test::MakeRecord("{guid-1}", "PC2", 8, 43);
  // The new bytes carry a group ID of their own, so that group is put in place before the setter
  // stores them.
  EnsureGroup(other.caInfo.wGroupID);
  ASSERT_TRUE(DBSetClientInfo("{guid-1}", &other.caInfo, &err_)) << err_;
  ASSERT_TRUE(DBSetOSInfo("{guid-1}", &other.osInfo, &err_)) << err_;
  ASSERT_TRUE(DBSetAVInfo("{guid-1}", &other.avInfo, &err_)) << err_;
  // The buffers still hold the first record's bytes, so a getter that returned success without
  // writing would fail the comparisons below.
  ASSERT_TRUE(DBGetClientInfo("{guid-1}", &ca, &err_));
  ASSERT_TRUE(DBGetOSInfo("{guid-1}", &os, &err_));
  ASSERT_TRUE(DBGetAVInfo("{guid-1}", &av, &err_));
  EXPECT_TRUE(SameBytes(&ca, &other.caInfo, sizeof(ca)));
  EXPECT_TRUE(SameBytes(&os, &other.osInfo, sizeof(os)));
  EXPECT_TRUE(SameBytes(&av, &other.avInfo, sizeof(av)));
}

TEST_F(RecordsTest, SettingOneSubRecordLeavesTheOthers) {
  CLIENTTABLEREC rec = Client("{g}", 1);
  Insert(rec);
  CLIENTTABLEREC other = Client("{g}", 2);
  // Writes the AV part alone. The two parts read back below must still match rec and not other,
  // which was made with a different number.
  ASSERT_TRUE(DBSetAVInfo("{g}", &other.avInfo, &err_)) << err_;
  CAINFO ca;
  OSINFO os;
  ASSERT_TRUE(DBGetClientInfo("{g}", &ca, &err_));
  ASSERT_TRUE(DBGetOSInfo("{g}", &os, &err_));
  EXPECT_TRUE(SameBytes(&ca, &rec.caInfo, sizeof(ca)));
  EXPECT_TRUE(SameBytes(&os, &rec.osInfo, sizeof(os)));
}

TEST_F(RecordsTest, GuidsCompareWithoutRegardToAsciiCase) {
  Insert(Client("{ab-Cd-ef}"));
  CAINFO ca;
  EXPECT_TRUE(DBGetClientInfo("{AB-cD-EF}", &ca, &err_)) << err_;
  EXPECT_STREQ(ca.szClientGUID, "{ab-Cd-ef}");  // stored as given

  CLIENTTABLEREC upper = Client("{AB-CD-EF}");
  // The key differs from the stored one in letter case alone, so it counts as the same client and
  // is refused.
  EXPECT_FALSE(DBInsertClientRecord(&upper, &err_));
  EXPECT_EQ(err_, kDbErrorRecordExists);

  // Only A to Z fold: these are two clients.
  Insert(Client("\xC9"));
  // 0xC9 and 0xE9 differ in bit 0x20 alone, just as A and a do. Folding by that bit or by a
  // Latin-1 locale would make this insert collide with the one before.
  Insert(Client("\xE9"));
  EXPECT_EQ(Count(), 3u);
}

TEST_F(RecordsTest, InsertingAnExistingGuidGives10AndKeepsTheStoredRecord) {
  CLIENTTABLEREC first = Client("{g}", 1);
  Insert(first);
  CLIENTTABLEREC second = Client("{g}", 2);
  // Cleared so that the code checked below can come from nothing but the refused insert.
  err_ = 0;
  EXPECT_FALSE(DBInsertClientRecord(&second, &err_));
  EXPECT_EQ(err_, kDbErrorRecordExists);
  CAINFO ca;
  ASSERT_TRUE(DBGetClientInfo("{g}", &ca, &err_));
  EXPECT_TRUE(SameBytes(&ca, &first.caInfo, sizeof(ca)));

  // The update path that follows a 10 replaces all three parts.
  ASSERT_TRUE(DBUpdateClientRecord("{G}", &second, 0, &err_)) << err_;
  OSINFO os;
  ASSERT_TRUE(DBGetOSInfo("{g}", &os, &err_));
  EXPECT_TRUE(SameBytes(&os, &second.osInfo, sizeof(os)));
  EXPECT_EQ(Count(), 1u);
}

TEST_F(RecordsTest, CallsOnAMissingGuidGive11AndCreateNothing) {
  // One stored client gives the final count something to show: 2 would mean that a set or update
  // had created a record, 0 that the delete had hit the wrong one.
  Insert(Client("{present}"));
  CLIENTTABLEREC rec = Client("{missing}");
  CAINFO ca;
  OSINFO os;
  AVINFO av;
  // The lambdas capture the buffers and rec by reference, so these have to outlive the loop.
  // Wrapping the calls in one signature lets a single loop check them all for the same result.
  const std::vector<std::pair<const char*, std::function<BOOLEAN(DWORD*)>>> calls = {
      {"update", [&](DWORD* e) { return DBUpdateClientRecord("{missing}", &rec, 1, e); }},
      {"get agent", [&](DWORD* e) { return DBGetClientInfo("{missing}", &ca, e); }},
      {"get os", [&](DWORD* e) { return DBGetOSInfo("{missing}", &os, e); }},
      {"get av", [&](DWORD* e) { return DBGetAVInfo("{missing}", &av, e); }},
      {"set agent", [&](DWORD* e) { return DBSetClientInfo("{missing}", &rec.caInfo, e); }},
      {"set agent ex", [&](DWORD* e) { return DBSetClientInfoEx("{missing}", &rec.caInfo, 5, e); }},
      {"set os", [&](DWORD* e) { return DBSetOSInfo("{missing}", &rec.osInfo, e); }},
      {"set av", [&](DWORD* e) { return DBSetAVInfo("{missing}", &rec.avInfo, e); }},
      {"delete", [&](DWORD* e) { return DBDeleteClientRecord("{missing}", e); }},
  };
  for (const auto& [name, call] : calls) {
    // A fresh variable for each call keeps an 11 left by the previous one from passing for this
    // one's.
    DWORD err = 0;
    EXPECT_FALSE(call(&err)) << name;
    EXPECT_EQ(err, kDbErrorNoRecord) << name;
  }
  EXPECT_EQ(Count(), 1u);
}

TEST_F(RecordsTest, ErrorValueIsLeftAloneOnSuccess) {
  // An arbitrary value that a call would overwrite if it wrote 0 to the error on success.
  err_ = 1234;
  Insert(Client("{g}"));
  CAINFO ca;
  EXPECT_TRUE(DBGetClientInfo("{g}", &ca, &err_));
  EXPECT_EQ(err_, 1234u);
}

TEST_F(RecordsTest, DeleteOneAndDeleteAll) {
  Insert(Client("{a}", 1));
  Insert(Client("{b}", 2));
  Insert(Client("{c}", 3));
  ASSERT_TRUE(DBDeleteClientRecord("{B}", &err_)) << err_;
  EXPECT_EQ(Count(), 2u);
  // The same client under its stored spelling: the delete by {B} has already removed it, so a
  // second delete is an error, unlike deleting everything from an empty store.
  EXPECT_FALSE(DBDeleteClientRecord("{b}", &err_));
  EXPECT_EQ(err_, kDbErrorNoRecord);
  ASSERT_TRUE(DBDeleteAllClientRecords(&err_)) << err_;
  EXPECT_EQ(Count(), 0u);
  EXPECT_TRUE(DBDeleteAllClientRecords(&err_));  // nothing left is no failure
}

TEST_F(RecordsTest, BulkInsertIsAllOrNothing) {
  // {A} folds onto {a}, so the third record collides with the first of its own batch, not with one
  // stored earlier. The two good records before it must not stay behind.
  std::vector<CLIENTTABLEREC> recs = {Client("{a}", 1), Client("{b}", 2), Client("{A}", 3)};
  EXPECT_FALSE(DBInsertClientRecords(recs.data(), 3, &err_));
  EXPECT_EQ(err_, kDbErrorRecordExists);
  EXPECT_EQ(Count(), 0u);
  // The same array with a count of 2 leaves out the colliding record. Success here also shows that
  // the failed call kept neither {a} nor {b}.
  ASSERT_TRUE(DBInsertClientRecords(recs.data(), 2, &err_)) << err_;
  EXPECT_EQ(Count(), 2u);
}

TEST_F(RecordsTest, HostileGuidTextIsJustAKey) {
  // Pasted into an SQL statement, this text would close the string and drop the table. The insert
  // of {other} and the count of 2 show that the table is still there.
  const char* guid = "x'); DROP TABLE clients; --";
  Insert(Client(guid));
  CAINFO ca;
  ASSERT_TRUE(DBGetClientInfo(guid, &ca, &err_)) << err_;
  EXPECT_STREQ(ca.szClientGUID, guid);
  Insert(Client("{other}"));
  EXPECT_EQ(Count(), 2u);
}

TEST_F(RecordsTest, AConsoleRootChangeReopensOnTheOtherDatabase) {
#ifdef CLIENTDB_CONTRACT_ON_DOUBLE
  GTEST_SKIP() << "the library's database files per console root: the double has one store";
#endif
  Insert(Client("{in-first}"));
  {
    // While this object lives, the library works on a different console root. The end of the block
    // brings the first root back, so the braces are part of the test.
    roster_test::TempConsoleRoot second;
    EXPECT_EQ(Count(), 0u);
    Insert(Client("{in-second}"));
    CAINFO ca;
    EXPECT_FALSE(DBGetClientInfo("{in-first}", &ca, &err_));
    EXPECT_EQ(err_, kDbErrorNoRecord);
  }
  // The count is 1 and not 2, because {in-second} stayed in the other root's database.
  EXPECT_EQ(Count(), 1u);
  CAINFO ca;
  EXPECT_TRUE(DBGetClientInfo("{in-first}", &ca, &err_)) << err_;
}

}  // namespace
}  // namespace clientdb_test
