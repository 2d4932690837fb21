// The whole-table operations: the records the file counts, read by
// position, each changed where it is at the time of the write.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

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
  // The file counts more records than it holds; the database's count
  // does not matter. The first record's write-back fails, and its log file
  // stays with it; the loop goes on.
  WriteTable(TableBytes(4, {r0, r1}));
  WriteFileBytes(root_.VirusLogDir() + "v0.log", {1});
  DbCount(1);
  port::InjectFault(port::Op::kWrite, port::kErrorDiskFull);
  EXPECT_EQ(ResetVirusLogAllClients(), 1);
  EXPECT_EQ(ReadTable(), TableBytes(4, {r0, Reset(r1)}));
  EXPECT_TRUE(FileExists(root_.VirusLogDir() + "v0.log"));
  EXPECT_EQ(LinesOf("ResetVirusLogAllClients"),
            (Lines{"2:Entry", "2:Deleting virus log file", "2:Calling AddClientTableRecByName",
                   "1:write failed(112)", "1:AddClientTableRecByName Failed.",
                   "2:Deleting virus log file", "2:Calling AddClientTableRecByName",
                   "1:GetClientTableRec Failed", "1:GetClientTableRec Failed", "2:Exit"}));

  // Whatever the database counts, every counted record is visited.
  for (uint32_t clients : {0u, 1u, 5u}) {
    SCOPED_TRACE(clients);
    WriteTable(TableBytes(2, {r0, r1}));
    DbCount(clients);
    EXPECT_EQ(ResetVirusLogAllClients(), 1);
    EXPECT_EQ(ReadTable(), TableBytes(2, {Reset(r0), Reset(r1)}));
  }
  // A missing table holds no records; one that cannot be read fails.
  std::remove(TablePath().c_str());
  EXPECT_EQ(ResetVirusLogAllClients(), 1);
  Bytes lower = TableBytes(2, {r0, r1});
  lower[0] = 'a';
  WriteTable(lower);
  Traces::Clear();
  EXPECT_EQ(ResetVirusLogAllClients(), 0);
  EXPECT_EQ(LinesOf("ResetVirusLogAllClients"),
            (Lines{"2:Entry", "1:GetClientTableHeader Failed"}));

  // The log folder cannot be had: the file stays, the counts are reset.
  WriteTable(TableBytes(2, {r0, r1}));
  WriteFileBytes(root_.VirusLogDir() + "v0.log", {1});
  setenv("ROSTER_VIRUSLOG_DIR", ("/tmp/" + std::string(300, 'd') + "/").c_str(), 1);
  Traces::Clear();
  EXPECT_EQ(ResetVirusLogAllClients(), 1);
  unsetenv("ROSTER_VIRUSLOG_DIR");
  EXPECT_TRUE(FileExists(root_.VirusLogDir() + "v0.log"));
  EXPECT_EQ(ReadTable(), TableBytes(2, {Reset(r0), Reset(r1)}));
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
    // The file counts a record it does not hold: changes made before that
    // position stay.
    WriteTable(TableBytes(2, {r0}));
    DbCount(0);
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

// Another writer acts between a whole-table operation's read of a record and
// its write-back (from the trace line the operation writes in between).
class WriteBackRaceTest : public WholeTableTest {
 protected:
  void TearDown() override {
    Traces::OnLine(nullptr);
    WholeTableTest::TearDown();
  }
  // Runs `act` once, right after the first line `text` of `function`.
  static void Between(const std::string& function, const std::string& text,
                      std::function<void()> act) {
    auto fired = std::make_shared<bool>(false);
    Traces::OnLine([=](const TraceLine& l) {
      if (*fired || l.function != function || l.text != text) return;
      *fired = true;
      act();
    });
  }
  static CLIENTTABLEREC WithGroup(CLIENTTABLEREC r, WORD group, WORD policy) {
    r.caInfo.wGroupID = group;
    r.caInfo.wPolicyID = policy;
    return r;
  }
};

TEST_F(WriteBackRaceTest, ADeleteThatShiftsARecordOfTheSameNameDoesNotMergeThem) {
  // Two clients of one name; the first is deleted after it was read.
  const CLIENTTABLEREC a = Rec("pc", 1, 1), b = Rec("pc", 2, 2);
  WriteTable(TableBytes(2, {a, b}));
  Between("SetClientGroupIDByName",
          "Group ID matched for client:", [] { ASSERT_EQ(DeleteClientTableRecByIP(1), 1); });
  SetClientGroupIDByName(u"pc", 9);
  // b slid into a's place and keeps its own GUID, IP and agent part.
  EXPECT_EQ(ReadTable(), TableBytes(1, {b}));
  EXPECT_TRUE(Traces::Contains(1, "Record (00000000) changed since it was read, not written back"));
}

TEST_F(WriteBackRaceTest, ARecordMovedByADeleteIsChangedWhereItIsNow) {
  const CLIENTTABLEREC other = Infected("other", 1, 1, 0, ""), pc = Rec("pc", 2, 2);
  const CLIENTTABLEREC infected = Infected("pc", 2, 2, 4, "v.log");
  struct Case {
    const char* function;
    std::function<BOOLEAN()> call;
    CLIENTTABLEREC before, after;
    const char* between;
  };
  const Case cases[] = {
      {"SetClientGroupIDByName", [] { return SetClientGroupIDByName(u"pc", 9); }, pc,
       WithGroup(pc, 9, pc.caInfo.wPolicyID), "Group ID matched for client:"},
      {"ChangePolicyAndGroupForClient", [] { return ChangePolicyAndGroupForClient(u"pc", 9, 8); },
       pc, WithGroup(pc, 9, 8), "Group ID matched for client:"},
      {"ResetVirusLogAllClients", [] { return ResetVirusLogAllClients(); }, infected,
       Reset(infected), "Calling AddClientTableRecByName"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    WriteTable(TableBytes(2, {other, c.before}));
    WriteFileBytes(root_.VirusLogDir() + "v.log", {1});
    Between(c.function, c.between, [] { ASSERT_EQ(DeleteClientTableRecByIP(1), 1); });
    Traces::Clear();
    EXPECT_EQ(c.call(), 1);
    EXPECT_EQ(ReadTable(), TableBytes(1, {c.after}));
    EXPECT_FALSE(
        Traces::Contains(1, "Record (00000001) changed since it was read, not written back"));
  }
  EXPECT_FALSE(FileExists(root_.VirusLogDir() + "v.log"));
}

TEST_F(WriteBackRaceTest, ChangesMadeInBetweenStay) {
  // Between the read and the write-back another writer changes the agent
  // part (status and group by IP) and the OS part; the operation writes
  // only its own fields.
  const CLIENTTABLEREC pc = Infected("pc", 2, 2, 4, "v.log");
  CLIENTTABLEREC fresh = Rec("pc", 2, 77);  // same GUID, IP and name, new content
  std::memcpy(fresh.caInfo.szClientGUID, pc.caInfo.szClientGUID, sizeof(pc.caInfo.szClientGUID));
  struct Case {
    const char* function;
    std::function<BOOLEAN()> call;
    const char* between;
    std::function<void(CLIENTTABLEREC&)> own;
  };
  const Case cases[] = {
      {"SetClientGroupIDByName", [] { return SetClientGroupIDByName(u"pc", 9); },
       "Group ID matched for client:", [](CLIENTTABLEREC& r) { r.caInfo.wGroupID = 9; }},
      {"ChangePolicyAndGroupForClient", [] { return ChangePolicyAndGroupForClient(u"pc", 9, 8); },
       "Group ID matched for client:",
       [](CLIENTTABLEREC& r) {
         r.caInfo.wGroupID = 9;
         r.caInfo.wPolicyID = 8;
       }},
      {"ResetVirusLogAllClients", [] { return ResetVirusLogAllClients(); },
       "Calling AddClientTableRecByName",
       [&](CLIENTTABLEREC& r) {
         r.avInfo.dwPrevVirusCount = 4;  // the count as the reset read it
         r.avInfo.dwNewVirusCount = 0;
         r.avInfo.szVirusLogFile[0] = 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    WriteTable(TableBytes(1, {pc}));
    Between(c.function, c.between, [&] {
      ASSERT_EQ(SetClientAgentInfoByIP(2, &fresh.caInfo), 1);
      ASSERT_EQ(SetClientOSInfoByIP(2, &fresh.osInfo), 1);
      ASSERT_EQ(SetClientAVInfoByIP(2, &fresh.avInfo), 1);
    });
    EXPECT_EQ(c.call(), 1);
    CLIENTTABLEREC expected = fresh;
    c.own(expected);
    EXPECT_EQ(ReadTable(), TableBytes(1, {expected}));
  }
}

TEST_F(WriteBackRaceTest, ARefusedResetKeepsTheLogFileItsRecordNames) {
  const CLIENTTABLEREC pc = Infected("pc", 2, 2, 4, "v.log");
  WriteTable(TableBytes(1, {pc}));
  WriteFileBytes(root_.VirusLogDir() + "v.log", {1});
  // Another writer renames the client: not the record that was read.
  CLIENTTABLEREC renamed = pc;
  SetName(renamed.caInfo.wszComputerName, "renamed");
  Between("ResetVirusLogAllClients", "Calling AddClientTableRecByName",
          [&] { ASSERT_EQ(SetClientAgentInfoByIP(2, &renamed.caInfo), 1); });
  EXPECT_EQ(ResetVirusLogAllClients(), 1);
  EXPECT_EQ(ReadTable(), TableBytes(1, {renamed}));
  EXPECT_TRUE(FileExists(root_.VirusLogDir() + "v.log"));
  EXPECT_TRUE(Traces::Contains(1, "Record (00000000) changed since it was read, not written back"));
}

// A symbolic link in the virus log folder: the link goes, the file it points
// at (outside the console root) keeps its content and its mode.
TEST_F(WholeTableTest, AVirusLogLinkGoesItselfAndItsTargetIsLeftAlone) {
  char outside[] = "/tmp/roster-outside-XXXXXX";
  ASSERT_NE(mkdtemp(outside), nullptr);
  const std::string target = std::string(outside) + "/precious";
  WriteFileBytes(target, {1, 2, 3});
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  const std::string link = root_.VirusLogDir() + "v.log";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const CLIENTTABLEREC pc = Infected("pc", 2, 2, 4, "v.log");
  WriteTable(TableBytes(1, {pc}));
  EXPECT_EQ(ResetVirusLogAllClients(), 1);
  EXPECT_EQ(ReadTable(), TableBytes(1, {Reset(pc)}));
  struct stat st {};
  EXPECT_NE(lstat(link.c_str(), &st), 0);  // the link is gone
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(ReadFileBytes(target), (Bytes{1, 2, 3}));
  std::remove(target.c_str());
  rmdir(outside);
}

}  // namespace
}  // namespace roster
