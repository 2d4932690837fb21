// The client database double that the store and merge tests rely on: its
// fault scheduling, partial writes, lookups and list bookkeeping.
#include "outside/clientdb.h"
#include "tests/store/store_fixture.h"

namespace store_test {
namespace {

// Calls the client database functions directly against the double behind Db(), which can be told
// to fail, write short or run a hook, and which records the calls made to it. The tests start from
// what StoreTest sets up: one client, stored_, filed under kGuid in group kGroup. Faults and hooks
// must be set before the call they are meant for.
BOOLEAN ReadAgent(DWORD* error) {
  CAINFO ca;
  return DBGetClientInfo(kGuid, &ca, error);
}

TEST_F(StoreTest, DoubleFaultsFireInTheirTurn) {
  // A skip counts calls from the moment the fault is set, including calls that another fault
  // takes. The second fault passes calls 1 and 2 and fires at 3; the third passes four calls and
  // then fires at 5, 6 and 7, as it is set to stay.
  Db().FailNext("DBGetClientInfo", 1);
  Db().FailNext("DBGetClientInfo", 2, /*skip*/ 2);
  Db().Fail("DBGetClientInfo", roster_test::Fault{3, 4, true, 0});
  std::vector<DWORD> seen;
  for (int i = 0; i < 7; ++i) {
    DWORD error = 0;
    const BOOLEAN ok = ReadAgent(&error);
    EXPECT_EQ(ok != 0, error == 0);
    seen.push_back(error);
  }
  EXPECT_EQ(seen, (std::vector<DWORD>{1, 0, 2, 0, 3, 3, 3}));
  Db().ClearFaults();
  DWORD error = 99;
  EXPECT_EQ(ReadAgent(&error), 1);
  EXPECT_EQ(error, 99u);  // success leaves the error value alone
}

TEST_F(StoreTest, DoubleWritesPartOfTheOutputWhenTold) {
  // The failing call still writes the first 4 bytes of its output. The 0xAB fill shows which bytes
  // were left alone.
  Db().Fail("DBGetClientInfo", roster_test::Fault{kError, 0, false, 4});
  // The call succeeds but leaves 3 bytes from offset 2, that is bytes 2 to 4, as they were.
  Db().LeaveUnwritten("DBGetOSInfo", 2, 3);
  CAINFO ca = Filled<CAINFO>(0xAB);
  DWORD error = 0;
  EXPECT_EQ(DBGetClientInfo(kGuid, &ca, &error), 0);
  EXPECT_EQ(error, kError);
  std::vector<uint8_t> expected(sizeof(CAINFO), 0xAB);
  std::memcpy(expected.data(), &stored_.caInfo, 4);
  EXPECT_EQ(BytesOf(ca), expected);

  OSINFO os = Filled<OSINFO>(0xAB);
  EXPECT_EQ(DBGetOSInfo(kGuid, &os, &error), 1);
  expected = BytesOf(stored_.osInfo);
  std::memset(expected.data() + 2, 0xAB, 3);
  EXPECT_EQ(BytesOf(os), expected);
}

// As the library does, an update stores the record's bytes as given, its
// GUID's letter case included.
TEST_F(StoreTest, DoubleFindsGuidsFoldingAsciiAndStoresTheBytesAsGiven) {
  DWORD error = 0;
  CAINFO ca;
  EXPECT_EQ(DBGetClientInfo("5c1e0f2a-77b4-4d1c-9a3e-00c0ffee0001", &ca, &error), 1);
  // One character short of the stored GUID: a prefix does not match.
  EXPECT_EQ(DBGetClientInfo("5C1E0F2A-77B4-4D1C-9A3E-00C0FFEE000", &ca, &error), 0);
  EXPECT_EQ(error, kDbErrorNoRecord);
  CLIENTTABLEREC other = StoredRecord("other-guid", 2);
  // The GUID inside the record has to match the key, or an update could file a client under
  // another's GUID.
  EXPECT_EQ(DBUpdateClientRecord(kGuid, &other, 1, &error), 0);
  EXPECT_EQ(error, kDbErrorKeyMismatch);
  EXPECT_FALSE(Db().Client("other-guid").has_value());
  CLIENTTABLEREC lower = StoredRecord("5c1e0f2a-77b4-4d1c-9a3e-00c0ffee0001", 2);
  EXPECT_EQ(DBUpdateClientRecord(kGuid, &lower, 1, &error), 1);
  EXPECT_EQ(std::string(Db().Client(kGuid)->caInfo.szClientGUID),
            "5c1e0f2a-77b4-4d1c-9a3e-00c0ffee0001");
  // stored_ has the upper-case GUID and the record now holds the lower-case one, yet they count as
  // the same key.
  EXPECT_EQ(DBInsertClientRecord(&stored_, &error), 0);
  EXPECT_EQ(error, kDbErrorRecordExists);
  // Entry 0 is the refused update: failed calls are recorded too.
  EXPECT_EQ(Db().CallsTo("DBUpdateClientRecord").at(0).flag, true);
}

TEST_F(StoreTest, DoubleBracketsNestAndRollBackToTheirBegin) {
  DWORD error = 0;
  ASSERT_EQ(DBBeginTransaction(&error), 1);
  ASSERT_EQ(DBDeleteClientRecord(kGuid, &error), 1);
  ASSERT_EQ(DBBeginTransaction(&error), 1);
  Db().PutGroup(3, 3);
  // Undoes the group added inside the inner level. The outer level's delete stands until its own
  // rollback brings the client back.
  ASSERT_EQ(DBEndTransaction(0, &error), 1);  // only the inner level
  GROUPDETAILS details;
  EXPECT_EQ(DBGetGroupDetails(3, &details, &error), 0);
  EXPECT_EQ(error, kDbErrorNoRecord);
  EXPECT_EQ(Db().ClientCount(), 0u);
  ASSERT_EQ(DBEndTransaction(0, &error), 1);
  EXPECT_EQ(Db().ClientCount(), 1u);
  // No level is open any more, so even a commit is refused.
  EXPECT_EQ(DBEndTransaction(1, &error), 0);
  EXPECT_EQ(error, kDbErrorNoTransaction);
  EXPECT_EQ(Db().CallsTo("DBEndTransaction").at(0).flag, false);
}

TEST_F(StoreTest, DoubleCountsListsUntilGivenBack) {
  Db().PutClient(StoredRecord("second", 2));
  CLIENTTABLEREC* list = nullptr;
  DWORD count = 0;
  DWORD error = 0;
  const WORD group = kGroup;
  EXPECT_EQ(DBGetClientsFor(kSelectGroup, &group, sizeof(group), 0, &list, &count, &error), 1);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(Db().OutstandingLists(), 1);
  const WORD none = 99;
  CLIENTTABLEREC* empty = nullptr;
  // A selection without matches is a failure and hands out no list, so there is nothing to free.
  EXPECT_EQ(DBGetClientsFor(kSelectGroup, &none, sizeof(none), 0, &empty, &count, &error), 0);
  EXPECT_EQ(error, kDbErrorNoRecord);
  EXPECT_EQ(empty, nullptr);
  EXPECT_EQ(DBFreeClientTableRecords(list), 1);
  // The second free is refused and counted in BadFrees, and it does not push the outstanding count
  // below zero.
  EXPECT_EQ(DBFreeClientTableRecords(list), 0);
  EXPECT_EQ(Db().OutstandingLists(), 0);
  EXPECT_EQ(Db().BadFrees(), 1);
}

TEST_F(StoreTest, DoubleRunsHooksBeforeTheCall) {
  // The group is gone by the time the lookup runs, which is how a test can change the database
  // between two calls of the code it checks.
  Db().Before("DBGetGroupDetails", [] { Db().RemoveGroup(kGroup); });
  GROUPDETAILS details;
  DWORD error = 0;
  EXPECT_EQ(DBGetGroupDetails(kGroup, &details, &error), 0);
  EXPECT_EQ(error, kDbErrorNoRecord);
}

}  // namespace
}  // namespace store_test
