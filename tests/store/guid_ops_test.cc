// The GUID-keyed operations against the client database double: the calls
// they make and in which order, what each failure traces, and what reaches
// the caller's buffers.
#include <functional>

#include "roster/roster.h"
#include "tests/store/add_cases.h"
#include "tests/store/store_fixture.h"

namespace store_test {
namespace {

using Names = std::vector<std::string>;

// Runs the shared add tests, declared in add_cases.h, for the ordinary client table. The values
// tell them which function to call, which lines and database calls to expect, and how to read the
// stored record back. The label becomes part of the test name, so it must stay free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Ordinary, AddByGuidTest,
    ::testing::Values(AddSide{
        "ordinary", &AddClientTableRecByGUID, "2:Entry", "DBInsertClientRecord",
        "DBUpdateClientRecord", "DBInsertClientRecord failed. Error = (%s)",
        "DBUpdateClientRecord failed", [](const std::string& g) { return Db().Client(g); }}),
    [](const auto& p) { return std::string(p.param.label); });

// ---- argument checks ----

struct NullCase {
  const char* label;
  std::function<BOOLEAN()> call;
  // The function name found in the trace, which can differ from the one called: the Ex variant
  // traces as SetClientAgentInfoByGUID, and ChangePolicyAndGroupForClientByGuid traces without its
  // ByGuid ending.
  const char* traceName;
  // The text without its level; the test puts "1:" in front.
  const char* text;
};

TEST_F(StoreTest, NullArgumentsAreRefusedBeforeAnyDatabaseCall) {
  // These are static so that the lambdas below can use them without a capture. Their contents do
  // not matter, because each call is refused for its other argument.
  static CLIENTTABLEREC rec = StoredRecord();
  static CAINFO ca;
  static OSINFO os;
  static AVINFO av;
  // The add function words its refusal differently, so its two rows spell the text out instead of
  // using this one.
  const char* nullReceived = "NULL Parameter received";
  const NullCase cases[] = {
      {"add guid", [] { return AddClientTableRecByGUID(nullptr, &rec); }, "AddClientTableRecByGUID",
       "NULL ParameterReceived"},
      {"add rec", [] { return AddClientTableRecByGUID(kGuid, nullptr); }, "AddClientTableRecByGUID",
       "NULL ParameterReceived"},
      {"get guid", [] { return GetClientTableRecByGUID(nullptr, &rec); }, "GetClientTableRecByGUID",
       nullReceived},
      {"get rec", [] { return GetClientTableRecByGUID(kGuid, nullptr); }, "GetClientTableRecByGUID",
       nullReceived},
      {"delete", [] { return DeleteClientTableRecByGUID(nullptr); }, "DeleteClientTableRecByGUID",
       nullReceived},
      {"get agent", [] { return GetClientAgentInfoByGUID(kGuid, nullptr); },
       "GetClientAgentInfoByGUID", nullReceived},
      {"get agent guid", [] { return GetClientAgentInfoByGUID(nullptr, &ca); },
       "GetClientAgentInfoByGUID", nullReceived},
      {"get os", [] { return GetClientOSInfoByGUID(kGuid, nullptr); }, "GetClientOSInfoByGUID",
       nullReceived},
      {"get os guid", [] { return GetClientOSInfoByGUID(nullptr, &os); }, "GetClientOSInfoByGUID",
       nullReceived},
      {"get av", [] { return GetClientAVInfoByGUID(kGuid, nullptr); }, "GetClientAVInfoByGUID",
       nullReceived},
      {"get av guid", [] { return GetClientAVInfoByGUID(nullptr, &av); }, "GetClientAVInfoByGUID",
       nullReceived},
      {"set rec", [] { return SetClientTableRecByGUID(kGuid, nullptr); }, "SetClientTableRecByGUID",
       nullReceived},
      {"set rec guid", [] { return SetClientTableRecByGUID(nullptr, &rec); },
       "SetClientTableRecByGUID", nullReceived},
      {"set agent", [] { return SetClientAgentInfoByGUID(kGuid, nullptr); },
       "SetClientAgentInfoByGUID", nullReceived},
      {"set agent ex", [] { return SetClientAgentInfoByGUIDEx(nullptr, &ca, 3); },
       "SetClientAgentInfoByGUID", nullReceived},
      {"set os", [] { return SetClientOSInfoByGUID(kGuid, nullptr); }, "SetClientOSInfoByGUID",
       nullReceived},
      {"set os guid", [] { return SetClientOSInfoByGUID(nullptr, &os); }, "SetClientOSInfoByGUID",
       nullReceived},
      {"set av", [] { return SetClientAVInfoByGUID(kGuid, nullptr); }, "SetClientAVInfoByGUID",
       nullReceived},
      {"set av guid", [] { return SetClientAVInfoByGUID(nullptr, &av); }, "SetClientAVInfoByGUID",
       nullReceived},
      {"set group", [] { return SetClientGroupIDByGUID(nullptr, 1); }, "SetClientGroupIDByGUID",
       nullReceived},
      {"change policy", [] { return ChangePolicyAndGroupForClientByGuid(nullptr, 1, 2); },
       "ChangePolicyAndGroupForClient", nullReceived},
  };
  for (const NullCase& c : cases) {
    SCOPED_TRACE(c.label);
    Traces::Clear();
    Db().ClearCalls();
    EXPECT_EQ(c.call(), 0);
    // Exactly two lines are expected: a refused call traces its entry and the refusal, but no
    // exit.
    EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", std::string("1:") + c.text}));
    for (const auto& line : Traces::All()) {
      EXPECT_EQ(line.function, c.traceName);
      EXPECT_EQ(line.file, "caguid");
      EXPECT_EQ(line.module, "roster.dll");
    }
    // The log must be wholly empty, so a transaction opened before the argument check would fail
    // here as well.
    EXPECT_TRUE(Db().Calls().empty());
  }
}

// ---- the whole record ----

TEST_F(StoreTest, WholeRecordReadTakesTheGroupsPolicy) {
  // Filling the record with 0xAB first makes any byte the read fails to write show up in the
  // comparison of the whole record.
  CLIENTTABLEREC rec = Filled<CLIENTTABLEREC>(0xAB);
  EXPECT_EQ(GetClientTableRecByGUID(kGuid, &rec), 1);
  // The expected policy is the group's and not the one stored with the client, which is why a
  // group lookup appears among the calls.
  EXPECT_EQ(BytesOf(rec), BytesOf(WithGroupPolicy(stored_)));
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:Exit"}));
  // DataCalls leaves out the transaction calls, so this list holds only the reads themselves.
  const auto calls = Db().DataCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(Db().DataCallNames(),
            (Names{"DBGetClientInfo", "DBGetGroupDetails", "DBGetAVInfo", "DBGetOSInfo"}));
  // The lookup is keyed by the group found in the client's record, so DBGetClientInfo has to come
  // first.
  EXPECT_EQ(calls[1].value, kGroup);
  // Index 1 is skipped because the group lookup carries a group number instead of a GUID.
  for (size_t i : {0, 2, 3}) EXPECT_EQ(calls[i].guid, kGuid);
}

// The database may scribble over the working buffer before it fails; the
// caller's record is written only after the last read.
TEST_F(StoreTest, FailedWholeRecordReadLeavesTheRecordUntouched) {
  struct Case {
    const char* call;
    // The full line with its level, compared exactly. The name in it need not be that of the
    // database call: a failing DBGetOSInfo is traced as GetOSInfo.
    const char* text;
    // The number of data calls made, the failing one included. A failure at the third read gives
    // 3, which proves that the fourth was not tried.
    size_t calls;
  };
  const Case cases[] = {
      {"DBGetClientInfo", "1:DBGetClientInfo failed. Error = (77)", 1},
      {"DBGetGroupDetails", "1:DBGetGroupDetails failed. Error = (77)", 2},
      {"DBGetAVInfo", "1:DBGetAVInfo failed. Error = (77)", 3},
      {"DBGetOSInfo", "1:GetOSInfo failed. Error = (77)", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    Traces::Clear();
    Db().ClearCalls();
    Db().Fail(c.call, roster_test::Fault{kError, 0, false, SIZE_MAX});
    CLIENTTABLEREC rec = Filled<CLIENTTABLEREC>(0xAB);
    EXPECT_EQ(GetClientTableRecByGUID(kGuid, &rec), 0);
    // Every byte must still be 0xAB. A function that read straight into the caller's record would
    // leave the earlier sub-records behind when a later read fails.
    EXPECT_EQ(BytesOf(rec), BytesOf(Filled<CLIENTTABLEREC>(0xAB)));
    EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", c.text}));
    EXPECT_EQ(Db().DataCalls().size(), c.calls);
  }
}

TEST_F(StoreTest, ClientOfADeletedGroupCannotBeReadWhole) {
  // Only the group goes; the client's record still names it. The whole read therefore gets past
  // the client and stops at the group lookup, with the double's error for a missing record, 11.
  Db().RemoveGroup(kGroup);
  CLIENTTABLEREC rec = Filled<CLIENTTABLEREC>(0xAB);
  EXPECT_EQ(GetClientTableRecByGUID(kGuid, &rec), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "1:DBGetGroupDetails failed. Error = (11)"}));
  EXPECT_EQ(BytesOf(rec), BytesOf(Filled<CLIENTTABLEREC>(0xAB)));
  // The sub-records still read: the client is there.
  CAINFO ca;
  EXPECT_EQ(GetClientAgentInfoByGUID(kGuid, &ca), 1);
}

TEST_F(StoreTest, SetRecordStoresAgentThenAvThenOsUnderTheKeyInOneBracket) {
  // The seed 9 gives contents different from the stored record, so the bytes that reach the
  // database can be told from those already there.
  const CLIENTTABLEREC rec = StoredRecord(kGuid, 9);
  EXPECT_EQ(SetClientTableRecByGUID(kGuid, &rec), 1);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:Exit"}));
  // CallNames includes the transaction calls, unlike DataCalls below: five names here against
  // three data calls there.
  EXPECT_EQ(Db().CallNames(), (Names{"DBBeginTransaction", "DBSetClientInfo", "DBSetAVInfo",
                                     "DBSetOSInfo", "DBEndTransaction"}));
  // On success the bracket must be ended with its flag true. Checking the name alone would not
  // show that.
  EXPECT_TRUE(Db().CallsTo("DBEndTransaction").at(0).flag);
  const auto calls = Db().DataCalls();
  ASSERT_EQ(calls.size(), 3u);
  // Each call must receive exactly its own sub-record's bytes. A swapped pair or a pointer to the
  // whole record fails these comparisons.
  EXPECT_EQ(calls[0].data, BytesOf(rec.caInfo));
  EXPECT_EQ(calls[1].data, BytesOf(rec.avInfo));
  EXPECT_EQ(calls[2].data, BytesOf(rec.osInfo));
  for (const auto& call : calls) EXPECT_EQ(call.guid, kGuid);
}

// The database refuses a record that does not carry its key's GUID; the
// record stored under that key stays as it was.
TEST_F(StoreTest, RecordsWithAnotherGuidThanTheKeyAreRefused) {
  const CLIENTTABLEREC rec = StoredRecord("another-guid", 9);
  // The three writers differ in call and trace text but share one rule, so each row names only its
  // call and the line that ends the trace.
  const struct {
    const char* name;
    std::function<BOOLEAN()> call;
    const char* line;
  } cases[] = {
      {"whole", [&] { return SetClientTableRecByGUID(kGuid, &rec); },
       "1:DBSetClientInfo failed. Error = (30)"},
      {"agent", [&] { return SetClientAgentInfoByGUID(kGuid, &rec.caInfo); },
       "1:DBSetClientInfoEx failed. Error = (30)"},
      {"replication", [&] { return RpUpdateClientTableRecByGUID(kGuid, &rec); },
       "1:RpDBUpdateClientTableRecByGUID failed. Error = (30)"},
  };
  // The replication table needs a record of its own under this key: the loop dereferences it in
  // every case, not just the replication one.
  Db().PutRpClient(stored_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Traces::Clear();
    EXPECT_EQ(c.call(), 0);
    // The last line is enough here, as it names the step that refused the record and the error
    // value 30.
    EXPECT_EQ(Traces::Lines().back(), c.line);
    EXPECT_EQ(BytesOf(*Db().Client(kGuid)), BytesOf(stored_));
    EXPECT_EQ(BytesOf(*Db().RpClient(kGuid)), BytesOf(stored_));
  }
}

TEST_F(StoreTest, SetRecordStopsAtTheFirstFailureAndKeepsWhatWasStored) {
  struct Case {
    const char* call;
    const char* text;
    // Counts the failing call too: a fault at DBSetAVInfo gives 2, so the OS sub-record must not
    // have been sent.
    size_t calls;
  };
  const Case cases[] = {
      {"DBSetClientInfo", "1:DBSetClientInfo failed. Error = (77)", 1},
      {"DBSetAVInfo", "1:DBSetAVInfo failed. Error = (77)", 2},
      {"DBSetOSInfo", "1:DBSetOSInfo failed. Error = (77)", 3},
  };
  const CLIENTTABLEREC rec = StoredRecord(kGuid, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    Traces::Clear();
    Db().ClearCalls();
    // Each case starts from the original record, so the outcome of one failure cannot hide that of
    // the next.
    Db().PutClient(stored_);
    Db().FailNext(c.call, kError);
    EXPECT_EQ(SetClientTableRecByGUID(kGuid, &rec), 0);
    EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", c.text}));
    EXPECT_EQ(Db().DataCalls().size(), c.calls);
  }
  // All or nothing: failing at the AV or OS step (or at the commit) leaves
  // the stored record whole as it was.
  for (const char* step : {"DBSetAVInfo", "DBSetOSInfo", "DBEndTransaction"}) {
    SCOPED_TRACE(step);
    // Put back for the same reason, because the record is compared after each step and a partial
    // write from one step would carry over.
    Db().PutClient(stored_);
    Db().FailNext(step, kError);
    EXPECT_EQ(SetClientTableRecByGUID(kGuid, &rec), 0);
    EXPECT_EQ(BytesOf(*Db().Client(kGuid)), BytesOf(stored_));
  }
  // Traces are not cleared in the loop above, so the last line belongs to its final step, the
  // failed commit. Reordering the steps would break this check.
  EXPECT_EQ(Traces::Lines().back(), "1:DBEndTransaction failed. Error = (77)");
  Traces::Clear();
  // When the bracket cannot be opened, the function stops at once: the trace holds this failure
  // and no line of a store.
  Db().FailNext("DBBeginTransaction", kError);
  EXPECT_EQ(SetClientTableRecByGUID(kGuid, &rec), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "1:DBBeginTransaction failed. Error = (77)"}));
}

// ---- sub-records ----

struct PartCase {
  const char* label;
  const char* dbCall;
  const char* failText;
  // Offset and size cut the sub-record out of the stored record's bytes, which lets one loop check
  // three different types.
  size_t offset;
  size_t size;
  // The untyped pointer gives the three readers one signature; each lambda casts it back to the
  // type its function takes.
  std::function<BOOLEAN(const char*, void*)> get;
};

TEST_F(StoreTest, SubRecordReadsCopyWhatTheDatabaseHoldsOnlyOnSuccess) {
  const PartCase cases[] = {
      // The agent sub-record keeps its own policy: no group lookup.
      {"agent", "DBGetClientInfo", "1:GetClientInfo failed. Error = (77)",
       offsetof(CLIENTTABLEREC, caInfo), sizeof(CAINFO),
       [](const char* g, void* out) {
         return GetClientAgentInfoByGUID(g, static_cast<CAINFO*>(out));
       }},
      {"os", "DBGetOSInfo", "1:DBGetOSInfo failed. Error = (77)", offsetof(CLIENTTABLEREC, osInfo),
       sizeof(OSINFO),
       [](const char* g, void* out) {
         return GetClientOSInfoByGUID(g, static_cast<OSINFO*>(out));
       }},
      {"av", "DBGetAVInfo", "1:DBGetAVInfo failed. Error = (77)", offsetof(CLIENTTABLEREC, avInfo),
       sizeof(AVINFO),
       [](const char* g, void* out) {
         return GetClientAVInfoByGUID(g, static_cast<AVINFO*>(out));
       }},
  };
  const std::vector<uint8_t> storedBytes = BytesOf(stored_);
  for (const PartCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The buffer is exactly as large as the sub-record, and the same filled copy later serves as
    // the expected result of the failed read.
    const std::vector<uint8_t> filled(c.size, 0xAB);
    std::vector<uint8_t> out = filled;
    Traces::Clear();
    Db().ClearCalls();
    EXPECT_EQ(c.get(kGuid, out.data()), 1);
    EXPECT_EQ(out, std::vector<uint8_t>(storedBytes.begin() + c.offset,
                                        storedBytes.begin() + c.offset + c.size));
    EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:Exit"}));
    // One call and no other: for the agent sub-record this also proves that the client's policy is
    // returned as stored, without the group lookup of the whole read.
    EXPECT_EQ(Db().DataCallNames(), (Names{c.dbCall}));

    // Filled again because the successful read has just overwritten it; otherwise the failure
    // check would compare against real data.
    out = filled;
    Traces::Clear();
    Db().Fail(c.dbCall, roster_test::Fault{kError, 0, false, SIZE_MAX});
    EXPECT_EQ(c.get(kGuid, out.data()), 0);
    EXPECT_EQ(out, filled);
    EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", c.failText}));
  }
}

struct SetCase {
  const char* label;
  const char* dbCall;
  const char* traceName;
  const char* failText;
  std::vector<uint8_t> data;
  // The extra value expected at the database. Only the Ex variant passes one, so the OS and AV
  // rows expect 0.
  DWORD value;
  std::function<BOOLEAN()> set;
};

TEST_F(StoreTest, SubRecordWritesMakeOneCall) {
  // Static, so the lambdas in the table can take addresses inside it without capturing anything.
  static const CLIENTTABLEREC rec = StoredRecord(kGuid, 11);
  const SetCase cases[] = {
      {"agent ex", "DBSetClientInfoEx", "SetClientAgentInfoByGUID",
       "1:DBSetClientInfoEx failed. Error = (77)", BytesOf(rec.caInfo), 0xFEEDu,
       [] { return SetClientAgentInfoByGUIDEx(kGuid, &rec.caInfo, 0xFEED); }},
      {"os", "DBSetOSInfo", "SetClientOSInfoByGUID", "1:DBSetOSInfo failed. Error = (77)",
       BytesOf(rec.osInfo), 0, [] { return SetClientOSInfoByGUID(kGuid, &rec.osInfo); }},
      {"av", "DBSetAVInfo", "SetClientAVInfoByGUID", "1:DBSetAVInfo failed. Error = (77)",
       BytesOf(rec.avInfo), 0, [] { return SetClientAVInfoByGUID(kGuid, &rec.avInfo); }},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.label);
    Traces::Clear();
    Db().ClearCalls();
    EXPECT_EQ(c.set(), 1);
    EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:Exit"}));
    const auto calls = Db().DataCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, c.dbCall);
    EXPECT_EQ(calls[0].guid, kGuid);
    EXPECT_EQ(calls[0].data, c.data);
    // The extra value has to arrive as given, 0xFEED for the Ex variant, and not as the 0 that the
    // plain variant sends.
    EXPECT_EQ(calls[0].value, c.value);
    for (const auto& line : Traces::All()) EXPECT_EQ(line.function, c.traceName);

    Traces::Clear();
    Db().ClearCalls();
    Db().FailNext(c.dbCall, kError);
    EXPECT_EQ(c.set(), 0);
    EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", c.failText}));
    // Still one call after the fault, so a failed write is not retried.
    EXPECT_EQ(Db().DataCalls().size(), 1u);
  }
}

TEST_F(StoreTest, AgentWriteWithoutValueIsTheExTwinWithZero) {
  const CLIENTTABLEREC rec = StoredRecord(kGuid, 12);
  EXPECT_EQ(SetClientAgentInfoByGUID(kGuid, &rec.caInfo), 1);
  // The plain variant's calls and traces are copied before both logs are cleared; the Ex call is
  // then recorded alone and the two sets can be compared.
  const auto plainCalls = Db().DataCalls();
  const auto plainTraces = Traces::All();
  Db().ClearCalls();
  Traces::Clear();
  EXPECT_EQ(SetClientAgentInfoByGUIDEx(kGuid, &rec.caInfo, 0), 1);
  const auto exCalls = Db().DataCalls();
  ASSERT_EQ(plainCalls.size(), 1u);
  ASSERT_EQ(exCalls.size(), 1u);
  EXPECT_EQ(plainCalls[0].name, "DBSetClientInfoEx");
  EXPECT_EQ(plainCalls[0].name, exCalls[0].name);
  EXPECT_EQ(plainCalls[0].guid, exCalls[0].guid);
  EXPECT_EQ(plainCalls[0].value, 0u);
  EXPECT_EQ(plainCalls[0].data, exCalls[0].data);
  // The forwarder traces nothing of its own: the lines are the twin's.
  EXPECT_EQ(plainTraces, Traces::All());
}

TEST_F(StoreTest, DeleteRemovesTheClientAndNamesNoErrorValue) {
  EXPECT_EQ(DeleteClientTableRecByGUID(kGuid), 1);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:Exit"}));
  EXPECT_FALSE(Db().Client(kGuid).has_value());
  Traces::Clear();
  // The client is already gone, so the second delete fails without an injected fault. Its line
  // carries no error value, unlike those of the reads and writes above.
  EXPECT_EQ(DeleteClientTableRecByGUID(kGuid), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "1:DeleteClientRecord failed"}));
  // Only the traces were cleared between the two deletes, so the log still holds both calls. The
  // second one shows that the function leaves the check for a missing client to the database.
  EXPECT_EQ(Db().DataCallNames(), (Names{"DBDeleteClientRecord", "DBDeleteClientRecord"}));
}

// ---- group and policy ----

TEST_F(StoreTest, GroupAndPolicyChangesRewriteOnlyThoseFields) {
  // The database takes a client only into a group that exists.
  Db().PutGroup(9, 9);
  // Group 10 has policy 10 while the change below asks for 11, so taking the policy from the group
  // instead of the argument would be noticed.
  Db().PutGroup(10, 10);
  EXPECT_EQ(SetClientGroupIDByGUID(kGuid, 9), 1);
  // The expected record starts as the stored one and has one field changed, so the byte comparison
  // covers everything the read and write back must preserve, the policy included.
  CLIENTTABLEREC expected = stored_;
  expected.caInfo.wGroupID = 9;
  EXPECT_EQ(BytesOf(*Db().Client(kGuid)), BytesOf(expected));
  EXPECT_EQ(Db().DataCallNames(), (Names{"DBGetClientInfo", "DBSetClientInfo"}));
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:Exit"}));

  Traces::Clear();
  EXPECT_EQ(ChangePolicyAndGroupForClientByGuid(kGuid, 10, 11), 1);
  // Builds on the record left by the first change, since the second call reads what that one
  // stored.
  expected.caInfo.wGroupID = 10;
  expected.caInfo.wPolicyID = 11;  // no pending offline task is raised
  EXPECT_EQ(BytesOf(*Db().Client(kGuid)), BytesOf(expected));
  for (const auto& line : Traces::All()) EXPECT_EQ(line.function, "ChangePolicyAndGroupForClient");
}

TEST_F(StoreTest, GroupAndPolicyChangeFailuresNameNoErrorValue) {
  struct Case {
    const char* label;
    std::function<BOOLEAN()> change;
    const char* failing;
    const char* text;
    // The data calls up to the failure. A failed read must not be followed by a write, which would
    // store a record that was never read.
    Names calls;
  };
  const Case cases[] = {
      {"group, read",
       [] { return SetClientGroupIDByGUID(kGuid, 9); },
       "DBGetClientInfo",
       "1:DBGetClientInfo failed",
       {"DBGetClientInfo"}},
      {"group, write",
       [] { return SetClientGroupIDByGUID(kGuid, 9); },
       "DBSetClientInfo",
       "1:DBSetClientInfo failed",
       {"DBGetClientInfo", "DBSetClientInfo"}},
      {"policy, read",
       [] { return ChangePolicyAndGroupForClientByGuid(kGuid, 9, 1); },
       "DBGetClientInfo",
       "1:DBGetClientInfo failed",
       {"DBGetClientInfo"}},
      {"policy, write",
       [] { return ChangePolicyAndGroupForClientByGuid(kGuid, 9, 1); },
       "DBSetClientInfo",
       "1:DBSetClientInfo failed",
       {"DBGetClientInfo", "DBSetClientInfo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Traces::Clear();
    Db().ClearCalls();
    Db().FailNext(c.failing, kError);
    EXPECT_EQ(c.change(), 0);
    // The injected error is 77, yet the expected texts hold no number: these two functions leave
    // the value out of their lines.
    EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", c.text}));
    EXPECT_EQ(Db().DataCallNames(), c.calls);
    // The record is unchanged in all four cases, so the loop needs no fresh PutClient between
    // them.
    EXPECT_EQ(BytesOf(*Db().Client(kGuid)), BytesOf(stored_));
  }
}

}  // namespace
}  // namespace store_test
