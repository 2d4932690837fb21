// The replication side: its own records, and the moves between the sides.
#include <cstring>

#include "tests/clientdb/clientdb_fixture.h"

namespace clientdb_test {
namespace {

using Strings = std::vector<std::string>;

// Gives the replication side its own counterparts to the fixture's Insert and Count, so a test can
// compare the two sides step by step.
class ReplicationTest : public ClientDbTest {
 protected:
  // A failed ASSERT leaves just this helper: the failure is recorded, but the calling test runs
  // on.
  void RpInsert(const CLIENTTABLEREC& rec) {
    EnsureGroup(rec.caInfo.wGroupID);
    ASSERT_TRUE(RpDBAddClientTableRecByGUID(&rec, &err_)) << err_;
  }
  DWORD RpCount() {
    // Starts at a value no test expects, so a call that succeeds without writing the count cannot
    // pass for an empty store.
    DWORD count = 0xFFFFFFFF;
    EXPECT_TRUE(RpDBGetClientRecordCount(&count, &err_)) << err_;
    return count;
  }
  // Returns the GUIDs found from position first on, or the single text "error N" on failure, so a
  // test can state either outcome in one comparison.
  Strings RpRecords(DWORD first, DWORD maxCount) {
    // Junk on purpose: a failing call has to reset both the count and the pointer, which the
    // checks below confirm.
    RPCLIENTRECORDS result = {77, reinterpret_cast<CLIENTTABLEREC*>(1)};
    RPCLIENTRECORDSPARAM param = {first, maxCount};
    if (!RpDBGetClientRecords(&result, &param, &err_)) {
      EXPECT_EQ(Val(result.dwCount), 0u);
      EXPECT_EQ(Val(result.pRecords), nullptr);
      return {"error " + std::to_string(err_)};
    }
    Strings guids = Guids(result.pRecords, result.dwCount);
    // The GUIDs are std::string copies by now, so the list can be given back before they are
    // returned.
    EXPECT_TRUE(DBFreeClientTableRecords(result.pRecords));
    return guids;
  }
};

TEST_F(ReplicationTest, TheReplicationSideKeepsItsOwnRecords) {
  CLIENTTABLEREC rec = roster_test::MakeRecord("{r}", "R", 1, 5);
  RpInsert(rec);
  EXPECT_EQ(RpCount(), 1u);
  EXPECT_EQ(Count(), 0u);
  CAINFO ca;
  EXPECT_FALSE(DBGetClientInfo("{r}", &ca, &err_));
  EXPECT_EQ(err_, kDbErrorNoRecord);

  CLIENTTABLEREC read;
  ASSERT_TRUE(RpDBGetClientTableRecByGUID("{R}", &read, &err_)) << err_;
  EXPECT_TRUE(SameBytes(&read, &rec, sizeof(rec)));

  // The ordinary side may hold the same GUID with other bytes.
  CLIENTTABLEREC ordinary = Client("{r}", 6);
  Insert(ordinary);
  ASSERT_TRUE(RpDBGetClientTableRecByGUID("{r}", &read, &err_));
  EXPECT_TRUE(SameBytes(&read, &rec, sizeof(rec)));
  // Deleting here must take the replication record alone; the ordinary client with the same GUID
  // still counts.
  ASSERT_TRUE(RpDBDeleteClientRecord("{r}", &err_)) << err_;
  EXPECT_EQ(Count(), 1u);
  EXPECT_EQ(RpCount(), 0u);
}

TEST_F(ReplicationTest, AddUpdateDeleteWithTheirErrors) {
  CLIENTTABLEREC first = roster_test::MakeRecord("{r}", "R", 1, 5);
  RpInsert(first);
  // The same key in other letter case and with other bytes: adding it is refused, but updating
  // with it works and also replaces the stored spelling of the GUID, as the comparison of the
  // whole record shows.
  CLIENTTABLEREC upper = roster_test::MakeRecord("{R}", "R", 1, 6);
  EnsureGroup(upper.caInfo.wGroupID);
  EXPECT_FALSE(RpDBAddClientTableRecByGUID(&upper, &err_));
  EXPECT_EQ(err_, kDbErrorRecordExists);
  ASSERT_TRUE(RpDBUpdateClientTableRecByGUID("{r}", &upper, &err_)) << err_;
  CLIENTTABLEREC read;
  ASSERT_TRUE(RpDBGetClientTableRecByGUID("{r}", &read, &err_));
  EXPECT_TRUE(SameBytes(&read, &upper, sizeof(read)));

  const std::string missing = "{missing}";
  // A known fill pattern, so that the comparison after the failed read shows any byte written to
  // the caller's buffer.
  std::memset(static_cast<void*>(&read), 0xCC, sizeof(read));
  CLIENTTABLEREC untouched = read;
  EXPECT_FALSE(RpDBGetClientTableRecByGUID(missing.c_str(), &read, &err_));
  EXPECT_EQ(err_, kDbErrorNoRecord);
  EXPECT_TRUE(SameBytes(&read, &untouched, sizeof(read)));
  // The record names the missing GUID itself, so the refusal can be for the absent record and not
  // for a key mismatch.
  CLIENTTABLEREC absent = roster_test::MakeRecord(missing, "R", 1, 5);
  EXPECT_FALSE(RpDBUpdateClientTableRecByGUID(missing.c_str(), &absent, &err_));
  EXPECT_EQ(err_, kDbErrorNoRecord);
  EXPECT_FALSE(RpDBDeleteClientRecord(missing.c_str(), &err_));
  EXPECT_EQ(err_, kDbErrorNoRecord);
  EXPECT_EQ(RpCount(), 1u);
}

TEST_F(ReplicationTest, RecordsByPosition) {
  RpInsert(Client("{a}", 1));
  RpInsert(Client("{b}", 2));
  RpInsert(Client("{c}", 3));
  // A maximum of 0 means no limit, and positions count from 0.
  EXPECT_EQ(RpRecords(0, 0), (Strings{"{a}", "{b}", "{c}"}));
  EXPECT_EQ(RpRecords(1, 0), (Strings{"{b}", "{c}"}));
  EXPECT_EQ(RpRecords(1, 1), (Strings{"{b}"}));
  // With three records, position 3 is just past the end. That gives error 11, not an empty list.
  EXPECT_EQ(RpRecords(3, 0), (Strings{"error 11"}));
}

TEST_F(ReplicationTest, MovingTakesClientsToTheOrdinarySide) {
  CLIENTTABLEREC a = Client("{a}", 1);
  CLIENTTABLEREC b = Client("{b}", 2);
  RpInsert(a);
  RpInsert(b);
  Insert(Client("{B}", 3));  // replaced by the move
  // Each GUID is matched without regard to case: {A} finds the replica {a}, and the replica {b}
  // replaces the ordinary {B}.
  const char* names[] = {"{A}", "{b}"};
  RPGUIDLIST guids = {2, names};
  ASSERT_TRUE(RpDBMoveClientTableRecByGUIDs(&guids, &err_)) << err_;
  EXPECT_EQ(RpCount(), 0u);
  // Two and not three, since {b} took the place of a client instead of joining it.
  EXPECT_EQ(Count(), 2u);
  OSINFO os;
  ASSERT_TRUE(DBGetOSInfo("{b}", &os, &err_));
  EXPECT_TRUE(SameBytes(&os, &b.osInfo, sizeof(os)));
  CAINFO ca;
  ASSERT_TRUE(DBGetClientInfo("{a}", &ca, &err_));
  EXPECT_TRUE(SameBytes(&ca, &a.caInfo, sizeof(ca)));
}

TEST_F(ReplicationTest, AMoveWithAMissingGuidMovesNothing) {
  RpInsert(Client("{a}", 1));
  // The GUID that exists comes first, so a move that worked through the list and stopped at the
  // error would already have taken {a} across. The counts show that it stayed.
  const char* names[] = {"{a}", "{nobody}"};
  RPGUIDLIST guids = {2, names};
  EXPECT_FALSE(RpDBMoveClientTableRecByGUIDs(&guids, &err_));
  EXPECT_EQ(err_, kDbErrorNoRecord);
  EXPECT_EQ(RpCount(), 1u);
  EXPECT_EQ(Count(), 0u);
}

TEST_F(ReplicationTest, DuplicatesAreReplicasOfOrdinaryClients) {
  Insert(Client("{a}", 1));
  // {A} matches the ordinary {a} by the case fold although its other bytes differ. The replica
  // goes, the ordinary client stays, and {c}, which has no counterpart, is kept.
  RpInsert(Client("{A}", 2));
  RpInsert(Client("{c}", 3));
  ASSERT_TRUE(RpDBRemoveDuplicateClients(&err_)) << err_;
  EXPECT_EQ(RpRecords(0, 0), (Strings{"{c}"}));
  EXPECT_EQ(Count(), 1u);
  ASSERT_TRUE(RpDBRemoveDuplicateClients(&err_));  // none left: still success
}

}  // namespace
}  // namespace clientdb_test
