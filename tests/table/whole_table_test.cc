// The whole-table operations: as many steps as the database counts clients,
// records read by position, each written back to its own position.
#include <cstring>

#include <gtest/gtest.h>

#include "roster/roster.h"
#include "tests/doubles/clientdb_double.h"
#include "tests/table/table_fixture.h"

namespace roster {
namespace {

using namespace roster_test;

class WholeTableTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    Db().Reset();
  }
  void DbCount(uint32_t n) {
    Db().Reset();
    for (uint32_t i = 0; i < n; ++i) Db().PutClient(Rec("db" + std::to_string(i), i, 100 + i));
  }
  static CLIENTTABLEREC Infected(const std::string& name, DWORD ip, uint32_t seed, DWORD count,
                                 const char* log) {
    CLIENTTABLEREC r = Rec(name, ip, seed);
    r.avInfo.dwNewVirusCount = count;
    std::memset(r.avInfo.szVirusLogFile, 'x', sizeof(r.avInfo.szVirusLogFile));
    std::strcpy(r.avInfo.szVirusLogFile, log);
    return r;
  }
  // What a reset makes of `r`, built from the layout.
  static CLIENTTABLEREC Reset(CLIENTTABLEREC r) {
    r.avInfo.dwPrevVirusCount = r.avInfo.dwNewVirusCount;
    r.avInfo.dwNewVirusCount = 0;
    r.avInfo.szVirusLogFile[0] = 0;
    return r;
  }
};

TEST_F(WholeTableTest, ResetMovesTheCountAndDeletesTheLog) {
  const CLIENTTABLEREC r0 = Infected("pc0", 1, 1, 7, "v0.log");
  const CLIENTTABLEREC r1 = Infected("pc1", 2, 2, 0, "v1.log");
  const CLIENTTABLEREC r2 = Infected("pc2", 3, 3, 3, "v2.log");
  WriteTable(TableBytes(3, {r0, r1, r2}));
  for (const char* f : {"v0.log", "v1.log", "v2.log"}) WriteFileBytes(root_.VirusLogDir() + f, {1});
  DbCount(3);
  EXPECT_EQ(ResetVirusLogAllClients(), 1);
  EXPECT_EQ(ReadTable(), TableBytes(3, {Reset(r0), r1, Reset(r2)}));
  // Previous count at 5938, new count at 5942, log name at 5924.
  const Bytes file = ReadTable();
  EXPECT_EQ(Bytes(file.begin() + 8 + 5938, file.begin() + 8 + 5946),
            (Bytes{7, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(file[8 + 5924], 0);
  EXPECT_FALSE(FileExists(root_.VirusLogDir() + "v0.log"));
  EXPECT_TRUE(FileExists(root_.VirusLogDir() + "v1.log"));
  EXPECT_FALSE(FileExists(root_.VirusLogDir() + "v2.log"));
  EXPECT_EQ(LinesOf("ResetVirusLogAllClients"),
            (Lines{"2:Entry", "2:Deleting virus log file", "2:Calling AddClientTableRecByName",
                   "1:New virus count is 0 for this client", "2:Deleting virus log file",
                   "2:Calling AddClientTableRecByName", "2:Exit"}));
}

TEST_F(WholeTableTest, RecordsOfOneNameEachKeepTheirOwnContent) {
  // Written back by name, all three would have landed on the first.
  const CLIENTTABLEREC r0 = Infected("PC", 1, 1, 1, "a.log");
  const CLIENTTABLEREC r1 = Infected("pc", 2, 2, 2, "b.log");
  const CLIENTTABLEREC r2 = Infected("PC", 3, 3, 3, "c.log");
  WriteTable(TableBytes(3, {r0, r1, r2}));
  DbCount(3);
  EXPECT_EQ(ResetVirusLogAllClients(), 1);
  EXPECT_EQ(ReadTable(), TableBytes(3, {Reset(r0), Reset(r1), Reset(r2)}));

  WriteTable(TableBytes(3, {r0, r1, r2}));
  EXPECT_EQ(ChangePolicyAndGroupForClient(u"pc", 0x0102, 0x0304), 1);
  CLIENTTABLEREC e0 = r0, e1 = r1, e2 = r2;
  for (CLIENTTABLEREC* e : {&e0, &e1, &e2}) {
    e->caInfo.wGroupID = 0x0102;
    e->caInfo.wPolicyID = 0x0304;
  }
  EXPECT_EQ(ReadTable(), TableBytes(3, {e0, e1, e2}));
}

TEST_F(WholeTableTest, UnsafeLogNamesDeleteNothingButTheCountsAreReset) {
  const std::string victim = root_.File("victim");
  WriteFileBytes(victim, {1});
  CLIENTTABLEREC r0 = Infected("pc0", 1, 1, 5, "../victim");
  CLIENTTABLEREC r1 = Infected("pc1", 2, 2, 6, "ok.log");
  std::memset(r1.avInfo.szVirusLogFile, 'y', sizeof(r1.avInfo.szVirusLogFile));  // unterminated
  WriteTable(TableBytes(2, {r0, r1}));
  DbCount(2);
  EXPECT_EQ(ResetVirusLogAllClients(), 1);
  EXPECT_TRUE(FileExists(victim));
  EXPECT_EQ(ReadTable(), TableBytes(2, {Reset(r0), Reset(r1)}));
  EXPECT_EQ(Traces::Texts(1),
            (Lines{"Virus log file name is not a plain file name, nothing deleted",
                   "Virus log file name is not a plain file name, nothing deleted"}));
}

TEST_F(WholeTableTest, ResetGoesOnPastFailedSteps) {
  const CLIENTTABLEREC r0 = Infected("pc0", 1, 1, 5, "v0.log");
  const CLIENTTABLEREC r1 = Infected("pc1", 2, 2, 6, "v1.log");
  WriteTable(TableBytes(2, {r0, r1}));
  // The database counts more clients than the file holds.
  DbCount(4);
  // The first record's write-back fails; the loop goes on.
  port::InjectFault(port::Op::kWrite, port::kErrorDiskFull);
  EXPECT_EQ(ResetVirusLogAllClients(), 1);
  EXPECT_EQ(ReadTable(), TableBytes(2, {r0, Reset(r1)}));
  EXPECT_EQ(LinesOf("ResetVirusLogAllClients"),
            (Lines{"2:Entry", "2:Deleting virus log file", "2:Calling AddClientTableRecByName",
                   "1:write failed(112)", "1:AddClientTableRecByName Failed.",
                   "2:Deleting virus log file", "2:Calling AddClientTableRecByName",
                   "1:GetClientTableRec Failed", "1:GetClientTableRec Failed", "2:Exit"}));

  // A database with fewer clients leaves the later records unvisited.
  WriteTable(TableBytes(2, {r0, r1}));
  DbCount(1);
  EXPECT_EQ(ResetVirusLogAllClients(), 1);
  EXPECT_EQ(ReadTable(), TableBytes(2, {Reset(r0), r1}));

  // The log folder cannot be had: the file stays, the counts are reset.
  WriteTable(TableBytes(2, {r0, r1}));
  WriteFileBytes(root_.VirusLogDir() + "v0.log", {1});
  setenv("ROSTER_VIRUSLOG_DIR", ("/tmp/" + std::string(300, 'd') + "/").c_str(), 1);
  Traces::Clear();
  EXPECT_EQ(ResetVirusLogAllClients(), 1);
  unsetenv("ROSTER_VIRUSLOG_DIR");
  EXPECT_TRUE(FileExists(root_.VirusLogDir() + "v0.log"));
  EXPECT_EQ(ReadTable(), TableBytes(2, {Reset(r0), r1}));
  EXPECT_TRUE(Traces::Contains(1, "GetAdmnConVirusLogDir Failed."));

  Traces::Clear();
  Db().FailNext("DBGetClientRecordCount", 9);
  EXPECT_EQ(ResetVirusLogAllClients(), 0);
  EXPECT_EQ(LinesOf("ResetVirusLogAllClients"),
            (Lines{"2:Entry", "1:GetClientTableRecordCount Failed"}));
}

TEST_F(WholeTableTest, GroupChangeUpdatesEveryMatchOfTheName) {
  const CLIENTTABLEREC r0 = Rec("Host", 1, 1), r1 = Rec("other", 2, 2), r2 = Rec("HOST", 3, 3);
  WriteTable(TableBytes(3, {r0, r1, r2}));
  DbCount(3);
  EXPECT_EQ(SetClientGroupIDByName(u"host", 0x0A0B), 1);
  CLIENTTABLEREC e0 = r0, e2 = r2;
  e0.caInfo.wGroupID = 0x0A0B;
  e2.caInfo.wGroupID = 0x0A0B;
  EXPECT_EQ(ReadTable(), TableBytes(3, {e0, r1, e2}));
  EXPECT_EQ(LinesOf("SetClientGroupIDByName"),
            (Lines{"2:Entry", "1:Group ID matched for client:", "1:Host",
                   "1:Group ID matched for client:", "1:HOST", "2:Exit"}));
  const auto all = Traces::All();
  int wide = 0;
  for (const auto& l : all) wide += l.wide ? 1 : 0;
  EXPECT_EQ(wide, 2);

  // No record carries the name: success, nothing written.
  const Bytes before = ReadTable();
  Traces::Clear();
  EXPECT_EQ(SetClientGroupIDByName(u"nobody", 1), 1);
  EXPECT_EQ(ReadTable(), before);
  EXPECT_EQ(LinesOf("SetClientGroupIDByName"), (Lines{"2:Entry", "2:Exit"}));
}

TEST_F(WholeTableTest, GroupChangeStopsAtTheFirstFailure) {
  const CLIENTTABLEREC r0 = Rec("host", 1, 1), r1 = Rec("host", 2, 2);
  struct Op {
    const char* function;
    BOOLEAN (*call)(const WCHAR*);
  };
  const Op ops[] = {
      {"SetClientGroupIDByName", [](const WCHAR* n) { return SetClientGroupIDByName(n, 5); }},
      {"ChangePolicyAndGroupForClient",
       [](const WCHAR* n) { return ChangePolicyAndGroupForClient(n, 5, 6); }},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.function);
    // The database counts a client the file does not hold: changes made
    // before that position stay.
    WriteTable(TableBytes(1, {r0}));
    DbCount(2);
    Traces::Clear();
    EXPECT_EQ(op.call(u"host"), 0);
    EXPECT_EQ(LinesOf(op.function), (Lines{"2:Entry", "1:Group ID matched for client:", "1:host",
                                           "1:GetClientTableRec Failed"}));
    CLIENTTABLEREC e0;
    ASSERT_EQ(GetClientTableRec(0, &e0), 1);
    const WORD group = e0.caInfo.wGroupID;
    EXPECT_EQ(group, 5);

    // A failed write-back ends the loop.
    WriteTable(TableBytes(2, {r0, r1}));
    port::InjectFault(port::Op::kWrite, port::kErrorDiskFull);
    Traces::Clear();
    EXPECT_EQ(op.call(u"host"), 0);
    EXPECT_EQ(LinesOf(op.function),
              (Lines{"2:Entry", "1:Group ID matched for client:", "1:host", "1:write failed(112)",
                     "1:SetClientAgentInfoByName Failed"}));
    EXPECT_EQ(ReadTable(), TableBytes(2, {r0, r1}));

    Traces::Clear();
    Db().FailNext("DBGetClientRecordCount", 9);
    EXPECT_EQ(op.call(u"host"), 0);
    EXPECT_EQ(LinesOf(op.function), (Lines{"2:Entry", "1:GetClientTableRecordCount Failed"}));

    // An empty name matches a nameless record, which the agent-part write
    // refuses, as SetClientAgentInfoByName does.
    WriteTable(TableBytes(2, {Rec("", 1, 1), r1}));
    DbCount(2);
    Traces::Clear();
    EXPECT_EQ(op.call(u""), 0);
    EXPECT_EQ(LinesOf(op.function),
              (Lines{"2:Entry", "1:Group ID matched for client:", "1:", "1:Invalid computer name",
                     "1:SetClientAgentInfoByName Failed"}));
    EXPECT_EQ(ReadTable(), TableBytes(2, {Rec("", 1, 1), r1}));

    Traces::Clear();
    EXPECT_EQ(op.call(nullptr), 0);
    EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "1:NULL Parameter received"}));
  }
}

}  // namespace
}  // namespace roster
