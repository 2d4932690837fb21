// The replication-side operations against the client database double.
#include <functional>

#include "roster/roster.h"
#include "tests/store/add_cases.h"
#include "tests/store/store_fixture.h"

namespace store_test {
namespace {

using Names = std::vector<std::string>;

// Runs the replication entry points through one shared pattern: arrange the database double, call,
// then compare the return value, the trace lines and the database calls. The shared add suite is
// instantiated here with the replication functions and their texts, while the tests below cover
// refusals, the read and the functions that wrap one database call. They rely on StoreTest::SetUp,
// which stores the same client in both tables, puts its group in place and clears the traces. A
// trace line reads as level, colon, text, and texts are compared letter for letter.
INSTANTIATE_TEST_SUITE_P(Replication, AddByGuidTest,
                         ::testing::Values(AddSide{
                             "replication", &RpAddClientTableRecByGUID, "2:Entry.",
                             "RpDBAddClientTableRecByGUID", "RpDBUpdateClientTableRecByGUID",
                             "RpDBAddClientTableRecByGUID failed. Error = (%s)",
                             "RpDBUpdateClientTableRecByGUID failed",
                             [](const std::string& g) { return Db().RpClient(g); }}),
                         [](const auto& p) { return std::string(p.param.label); });

// A function that takes two pointers has a row for each, with the other one valid, so that either
// null check is shown to work alone. The null parameter block of RpGetClientRecords is tested in
// ReplicationRecordsResultIsClearedFirst.
TEST_F(StoreTest, ReplicationNullArgumentsAreRefusedBeforeAnyDatabaseCall) {
  // Static storage lets the lambdas in the table use these objects without capturing them.
  static CLIENTTABLEREC rec = StoredRecord();
  static DWORD value = 0;
  struct Case {
    const char* label;
    const char* function;  // each traces under its own name
    std::function<BOOLEAN()> call;
    // The entry line and the refusal line. The wording differs between functions, for example
    // "Entry." and "Entry", so it can't be shared between rows.
    const char* lines[2];
  };
  const Case cases[] = {
      {"add guid",
       "RpAddClientTableRecByGUID",
       [] { return RpAddClientTableRecByGUID(nullptr, &rec); },
       {"2:Entry.", "1:NULL ParameterReceived"}},
      {"add rec",
       "RpAddClientTableRecByGUID",
       [] { return RpAddClientTableRecByGUID(kGuid, nullptr); },
       {"2:Entry.", "1:NULL ParameterReceived"}},
      {"delete",
       "RpDeleteClientRecord",
       [] { return RpDeleteClientRecord(nullptr); },
       {"2:Entry.", "1:NULL Parameter received"}},
      {"count",
       "RpGetClientRecordCount",
       [] { return RpGetClientRecordCount(nullptr); },
       {"2:Entry.", "1:NULL ParameterReceived"}},
      {"get guid",
       "RpGetClientTableRecByGUID",
       [] { return RpGetClientTableRecByGUID(nullptr, &rec); },
       {"2:Entry.", "1:NULL Parameter received"}},
      {"get rec",
       "RpGetClientTableRecByGUID",
       [] { return RpGetClientTableRecByGUID(kGuid, nullptr); },
       {"2:Entry.", "1:NULL Parameter received"}},
      {"move",
       "RpMoveClientTableRecByGUIDs",
       [] { return RpMoveClientTableRecByGUIDs(nullptr); },
       {"2:Entry.", "1:NULL ParameterReceived"}},
      {"update guid",
       "RpUpdateClientTableRecByGUID",
       [] { return RpUpdateClientTableRecByGUID(nullptr, &rec); },
       {"2:Entry.", "1:NULL Parameter received"}},
      {"update rec",
       "RpUpdateClientTableRecByGUID",
       [] { return RpUpdateClientTableRecByGUID(kGuid, nullptr); },
       {"2:Entry.", "1:NULL Parameter received"}},
      {"records result",
       "RpGetClientRecords",
       [] { return RpGetClientRecords(nullptr, &value); },
       {"2:Entry", "1:Invalid parameter"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Both logs accumulate, so without clearing them a row would also see what the rows before it
    // left.
    Traces::Clear();
    Db().ClearCalls();
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(Traces::Lines(), (Lines{c.lines[0], c.lines[1]}));
    for (const auto& line : Traces::All()) {
      EXPECT_EQ(line.function, c.function);
      EXPECT_EQ(line.file, "caguid");
    }
    // A database failure returns 0 as well, so only the empty call log shows that the refusal came
    // first.
    EXPECT_TRUE(Db().Calls().empty());
  }
}

// The record is stored with policy 5 in group 7, and group 7 has policy 42, so the read must
// return the stored bytes with 42 in place of 5. The 0xAB fill makes a byte that the read failed
// to write show up in the comparison.
TEST_F(StoreTest, ReplicationReadTakesTheGroupsPolicy) {
  CLIENTTABLEREC rec = Filled<CLIENTTABLEREC>(0xAB);
  EXPECT_EQ(RpGetClientTableRecByGUID(kGuid, &rec), 1);
  EXPECT_EQ(BytesOf(rec), BytesOf(WithGroupPolicy(stored_)));
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry.", "2:Exit"}));
  const auto calls = Db().DataCalls();
  // The order matters: the group number passed to the second call, 7, comes from the record that
  // the first call fetched.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "RpDBGetClientTableRecByGUID");
  EXPECT_EQ(calls[0].guid, kGuid);
  EXPECT_EQ(calls[1].name, "DBGetGroupDetails");
  EXPECT_EQ(calls[1].value, kGroup);
}

// The group number is set to 0 before the database is asked. When that call then fails, the buffer
// still holds 0xAB everywhere except in those two bytes.
TEST_F(StoreTest, ReplicationReadFailingAtTheRecordHasOnlyTheGroupCleared) {
  Db().FailNext("RpDBGetClientTableRecByGUID", kError);
  CLIENTTABLEREC rec = Filled<CLIENTTABLEREC>(0xAB);
  EXPECT_EQ(RpGetClientTableRecByGUID(kGuid, &rec), 0);
  CLIENTTABLEREC expected = Filled<CLIENTTABLEREC>(0xAB);
  expected.caInfo.wGroupID = 0;
  EXPECT_EQ(BytesOf(rec), BytesOf(expected));
  EXPECT_EQ(Traces::Lines(),
            (Lines{"2:Entry.", "1:RpDBGetClientTableRecByGUID failed. Error = (77)"}));
  EXPECT_EQ(Db().DataCallNames(), (Names{"RpDBGetClientTableRecByGUID"}));
}

// The record is read straight into the caller's buffer and is not undone when the group lookup
// fails. The caller gets 0 together with a filled record that still carries policy 5.
TEST_F(StoreTest, ReplicationReadFailingAtTheGroupLeavesTheRecordFilled) {
  Db().RemoveGroup(kGroup);
  CLIENTTABLEREC rec = Filled<CLIENTTABLEREC>(0xAB);
  EXPECT_EQ(RpGetClientTableRecByGUID(kGuid, &rec), 0);
  EXPECT_EQ(BytesOf(rec), BytesOf(stored_));  // its own policy: not replaced
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry.", "1:DBGetGroupDetails failed. Error = (11)"}));
}

// Shows why the group number is cleared first. The double succeeds but skips that field, so the
// lookup uses the cleared 0 and finds policy 3; without the clearing it would ask for group
// 0xABAB, left over from the fill.
TEST_F(StoreTest, ReplicationReadWithTheGroupUnwrittenLooksUpGroupZero) {
  Db().PutGroup(0, 3);
  Db().LeaveUnwritten("RpDBGetClientTableRecByGUID", offsetof(CLIENTTABLEREC, caInfo.wGroupID),
                      sizeof(WORD));
  CLIENTTABLEREC rec = Filled<CLIENTTABLEREC>(0xAB);
  EXPECT_EQ(RpGetClientTableRecByGUID(kGuid, &rec), 1);
  EXPECT_EQ(rec.caInfo.wGroupID, 0);
  EXPECT_EQ(rec.caInfo.wPolicyID, 3);
  EXPECT_EQ(Db().DataCalls()[1].value, 0u);
}

// The functions that only pass one call through.
TEST_F(StoreTest, ReplicationSingleCallsTraceTheirOwnFailureTexts) {
  // Static for the captureless lambdas, and so that the results in count and result are still
  // there after the loop.
  static CLIENTTABLEREC rec = StoredRecord(kGuid, 2);
  static DWORD count = 0;
  static const char* const guids[] = {kGuid};
  static RPGUIDLIST list{1, guids};
  static RPCLIENTRECORDS result{};
  static RPCLIENTRECORDSPARAM param{0, 0};
  struct Case {
    const char* label;
    std::function<BOOLEAN()> call;
    const char* dbCall;
    const char* entry;
    // Not derived from the call name, because the texts differ: some print the error in
    // parentheses, one prints it bare and two leave it out.
    const char* failText;
  };
  // The order of the rows matters at the end of the test: delete comes last, so no client is left
  // once the loop is done.
  const Case cases[] = {
      {"count", [] { return RpGetClientRecordCount(&count); }, "RpDBGetClientRecordCount",
       "2:Entry.", "1:RpDBGetClientRecordCount failed. Error = (77)"},
      {"update", [] { return RpUpdateClientTableRecByGUID(kGuid, &rec); },
       "RpDBUpdateClientTableRecByGUID", "2:Entry.",
       "1:RpDBUpdateClientTableRecByGUID failed. Error = (77)"},
      {"records", [] { return RpGetClientRecords(&result, &param); }, "RpDBGetClientRecords",
       "2:Entry", "1:RpDBGetClientRecords failed. Error = 77"},
      {"duplicates", [] { return RpRemoveDuplicateClients(); }, "RpDBRemoveDuplicateClients",
       "2:Entry.", "1:RpDBRemoveDuplicateClients failed"},
      {"move", [] { return RpMoveClientTableRecByGUIDs(&list); }, "RpDBMoveClientTableRecByGUIDs",
       "2:Entry.", "1:RpDBMoveClientTableRecByGUIDs failed. Error = (77)"},
      {"delete", [] { return RpDeleteClientRecord(kGuid); }, "RpDBDeleteClientRecord", "2:Entry.",
       "1:RpDBDeleteClientRecord failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Db().PutRpClient(stored_);  // the duplicate removal and the move take it away
    Traces::Clear();
    Db().ClearCalls();
    // The failure is armed for one call only. The second run of the same row therefore succeeds
    // without the double being reset.
    Db().FailNext(c.dbCall, kError);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(Traces::Lines(), (Lines{c.entry, c.failText}));
    EXPECT_EQ(Db().DataCallNames(), (Names{c.dbCall}));

    // Cleared between the two runs so that the success lines are compared alone.
    Traces::Clear();
    Db().ClearCalls();
    EXPECT_EQ(c.call(), 1);
    EXPECT_EQ(Traces::Lines(), (Lines{c.entry, "2:Exit"}));
    EXPECT_EQ(Db().DataCallNames(), (Names{c.dbCall}));
  }
  // The count row ran with the single stored client in place, which gives 1.
  EXPECT_EQ(count, 1u);
  EXPECT_FALSE(Db().RpClient(kGuid).has_value());
  // The successful records run left a list in result that belongs to the caller, so it is handed
  // back through the database's own free function.
  EXPECT_EQ(DBFreeClientTableRecords(result.pRecords), 1);
}

// The count starts at 0xFFFFFFFF, so the 0 seen after a failed database call can only come from
// clearing it beforehand.
TEST_F(StoreTest, ReplicationRecordsResultIsClearedFirst) {
  RPCLIENTRECORDS result{0xFFFFFFFFu, nullptr};
  RPCLIENTRECORDSPARAM param{0, 0};
  Db().FailNext("RpDBGetClientRecords", kError);
  EXPECT_EQ(RpGetClientRecords(&result, &param), 0);
  EXPECT_EQ(result.dwCount, 0u);

  // A refused call leaves it alone.
  result.dwCount = 0xFFFFFFFFu;
  // The null check comes before the clearing, so the count keeps its marker value.
  EXPECT_EQ(RpGetClientRecords(&result, nullptr), 0);
  EXPECT_EQ(result.dwCount, 0xFFFFFFFFu);
  // The log was not cleared between the two calls, so a single name shows that the refused one
  // never reached the database.
  EXPECT_EQ(Db().DataCallNames(), (Names{"RpDBGetClientRecords"}));
}

}  // namespace
}  // namespace store_test
