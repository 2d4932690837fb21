// The merge's paths: the edge cases that matter, every failure line with
// the error value it leaves, and the forwarding twin.
#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frame/locks.h"
#include "tests/merge/merge_fixture.h"

namespace merge_test {
namespace {

using roster_test::Db;
using roster_test::Traces;
using Lines = std::vector<std::string>;

// Appends the parts in the order given and copies each line, so a named list such as kFetchCalls
// can be mixed with braced ones. No duplicates are dropped: call lists rely on a repeated name
// staying twice.
Lines Join(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The three values are the status in the previous report, in the new report and in the merged
// record. They are expected as signed 32-bit numbers, so a status with its top bit set appears
// negative: 0x80000001 gives -2147483647.
Lines StatusLines(DWORD read, DWORD updated, DWORD final) {
  auto line = [](DWORD v, const char* tag) {
    return "8:Client status:" + std::to_string(static_cast<int32_t>(v)) + " (" + tag + ")";
  };
  return {line(read, "Read"), line(updated, "Updated"), line(final, "Final")};
}

// A merge that changes nothing in the agent rows but the status lines.
Lines MergedLines(DWORD read, DWORD updated, DWORD final) {
  // Stops before "2:Exit.", so a caller can append either that line or the failure line that ends
  // the merge early.
  return Join({{"2:Entry.", "1:Merging Client Info."},
               StatusLines(read, updated, final),
               {"2:Merging Client AV Info.", "1:Merging Client OS Info."}});
}

// The merge's level-8 lines, "8:text".
Lines DetailLines() {
  // Built on MergeLines, so level-8 lines traced by other functions do not get in.
  Lines out;
  for (const std::string& line : MergeLines()) {
    // With a start position of 0, rfind can match only at the front, which makes this a prefix
    // test; an "8:" inside a text does not count.
    if (line.rfind("8:", 0) == 0) out.push_back(line);
  }
  return out;
}

// The ordinary side's fetch in call order. The replication side does not use this list: it reads
// its whole record in one call and then the group.
const Lines kFetchCalls = {"DBGetClientInfo", "DBGetGroupDetails", "DBGetAVInfo", "DBGetOSInfo"};

using MergeTest = MergeFixture;

// With equal reports no field is taken from them, so the result is the fetched record, and it is
// still written once.
TEST_F(MergeTest, IdenticalReportsWriteBackTheFetchedRecordWithTheGroupsPolicy) {
  stored.caInfo.wPolicyID = 4;  // the group's policy (9) replaces it on the fetch
  StoreClient();
  ASSERT_EQ(Merge(), 1);

  // The expected record is the stored one with a single field changed. Comparing all bytes then
  // shows that nothing from the reports, which were made from another seed, leaked in.
  CLIENTTABLEREC fetched = stored;
  fetched.caInfo.wPolicyID = kPolicy;
  EXPECT_TRUE(SameBytes(Written(), fetched));
  EXPECT_EQ(Db().DataCallNames(), Join({kFetchCalls, {"DBUpdateClientRecord"}}));
  // The final status is the stored one, not the reports' one, because the reports agree on it.
  EXPECT_EQ(MergeLines(),
            Join({MergedLines(old.caInfo.dwStatus, old.caInfo.dwStatus, stored.caInfo.dwStatus),
                  {"2:Exit."}}));
  EXPECT_EQ(error, kUntouched);  // a merge never clears the caller's value
}

// The flag is judged on the status after the merge. A bit on which the reports differ takes the
// new report's value; the others keep the stored value.
TEST_F(MergeTest, WriteFlagFollowsTheMergedStatusBits4And8) {
  struct Case {
    DWORD stored, old, now;
    bool flag;
  };
  // In the fourth case the report clears the stored 0x8, leaving 0x0 and a false flag. In the
  // fifth it clears 0x4 out of 0xC, and the remaining 0x8 keeps the flag true. 0x3F3 has many bits
  // set but neither 0x4 nor 0x8.
  const Case cases[] = {
      {0x0, 0x0, 0x0, false}, {0x4, 0x0, 0x0, true}, {0x0, 0x0, 0x8, true},
      {0x8, 0x8, 0x0, false}, {0xC, 0x4, 0x0, true}, {0x3F3, 0x0, 0x0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.stored << " " << c.old << " " << c.now);
    // Called again for each case, so the database, the traces, the three records and the error
    // value start fresh and no earlier case shows through.
    SetUp();
    stored.caInfo.dwStatus = c.stored;
    old.caInfo.dwStatus = c.old;
    now.caInfo.dwStatus = c.now;
    // Comes after the edits to the stored record, since this call hands it to the database.
    StoreClient();
    ASSERT_EQ(Merge(), 1);
    const auto update = Db().CallsTo("DBUpdateClientRecord");
    ASSERT_EQ(update.size(), 1u);
    EXPECT_EQ(update[0].flag, c.flag);
    EXPECT_EQ(update[0].guid, kGuid);
  }
}

// The condition compares the two reports, not the stored record: their status values must differ
// in some bit, and at least one of them must have 0x8 set.
TEST_F(MergeTest, StatusChangeRefreshesStatisticsWhenBit8IsSetOnEitherSide) {
  struct Case {
    DWORD old, now;
    size_t calls;
  };
  const Case cases[] = {
      {0x0, 0x8, 1},    // set
      {0x8, 0x0, 1},    // cleared
      {0x9, 0x8, 1},    // bit 0x1 changes while 0x8 stays set
      {0x1, 0x0, 0},    // no 0x8 on either side
      {0x8, 0x8, 0},    // no change
      {0x808, 0x8, 1},  // an undefined bit changes with 0x8 set: the value differs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.old << " -> " << c.now);
    SetUp();
    old.caInfo.dwStatus = c.old;
    now.caInfo.dwStatus = c.now;
    StoreClient();
    ASSERT_EQ(Merge(), 1);
    // The count constructor gives an empty list for 0 calls. The name is the stored OS because
    // both reports say "OS A" and so leave the merged record's OS alone.
    EXPECT_EQ(Db().Statistics(), std::vector<std::u16string>(c.calls, u"OS stored"));
    // Statistics come after the write.
    const Lines names = Db().DataCallNames();
    // Four fetch calls and one write come first, so index 4 must be the write and the total is 5
    // or 6.
    EXPECT_EQ(names.size(), kFetchCalls.size() + 1 + c.calls);
    EXPECT_EQ(names[kFetchCalls.size()], "DBUpdateClientRecord");
  }
}

// The second refresh names the OS of the previous report, "OS A", and not the "OS stored" that the
// database held before the merge.
TEST_F(MergeTest, OSChangeRefreshesTheNewOSThenTheOld) {
  PutText(now.osInfo.wszOSVersion, u"OS B");
  StoreClient();
  ASSERT_EQ(Merge(), 1);
  EXPECT_EQ(Db().Statistics(), (std::vector<std::u16string>{u"OS B", u"OS A"}));
  EXPECT_EQ(roster_test::Utf8(Written().osInfo.wszOSVersion), "OS B");
  EXPECT_EQ(Db().DataCallNames(),
            Join({kFetchCalls,
                  {"DBUpdateClientRecord", "DBAddOrvStatisticsData", "DBAddOrvStatisticsData"}}));
}

// Both reports have the rollback bit at 0, so they do not differ there and the stored 1 stays.
// Taking the new report's whole value instead would wipe out a task set from another side.
TEST_F(MergeTest, ConsoleRaisedRollbackSurvivesAReportThatLeavesItAlone) {
  const QWORD rollback = AS_OFFLINE_PENDING_TASK_UM_ROLLBACK_BY_GUID;
  const QWORD opt = AS_OFFLINE_PENDING_TASK_UM_OPT_CHANGED_BY_GUID;
  stored.caInfo.dwfOfflineTask = rollback | 0x8;
  old.caInfo.dwfOfflineTask = 0;
  now.caInfo.dwfOfflineTask = opt;  // the report raises bit 36 only
  StoreClient();
  ASSERT_EQ(Merge(), 1);
  EXPECT_EQ(Written().caInfo.dwfOfflineTask, rollback | opt | 0x8);
  // The traced value already holds the rollback bit, which comes from the stored record. There is
  // no line for that bit itself, since the reports agree on it.
  EXPECT_EQ(DetailLines(),
            Join({StatusLines(old.caInfo.dwStatus, now.caInfo.dwStatus, stored.caInfo.dwStatus),
                  {"8:After AS_OFFLINE_PENDING_TASK_UM_OPT_CHANGED_BY_GUID ORing "
                   "clientRec.caInfo.dwfOfflineTask:" +
                   std::to_string(rollback | opt | 0x8)}}));
}

// Bits 0 to 38 follow the rule of the difference between the reports, each for itself. Bits 36, 37
// and 38 also trace a line when the reports differ on them.
TEST_F(MergeTest, OfflineTaskBitsMergeOneByOneFromLowToHigh) {
  const QWORD b36 = QWORD{1} << 36, b37 = QWORD{1} << 37, b38 = QWORD{1} << 38;
  const QWORD high = ~QWORD{0} << 39;  // bits 39 to 63
  struct Case {
    const char* name;
    QWORD stored, old, now, merged;
    Lines detail;  // the task lines, in order
  };
  // Bit 31 has its own case because a mask made from a signed 32-bit value would spread its sign
  // into bits 32 to 63; with all bits stored as 1, such a loss would show. In "three cleared", bit
  // 36 is already 0 in the store, yet its line is still traced with the value unchanged, because
  // the reports differ there.
  const Case cases[] = {
      {"clearing bit 31 changes bit 31 alone", ~QWORD{0}, QWORD{1} << 31, 0, ~(QWORD{1} << 31), {}},
      {"bits 39 to 63 are never merged", 0x5, 0, high | 0x2, 0x7, {}},
      {"set raises bit 38 over the stored bits",
       0x5A,
       0,
       b38,
       0x5A | b38,
       {"After AS_OFFLINE_PENDING_TASK_UM_ROLLBACK_BY_GUID ORing "
        "clientRec.caInfo.dwfOfflineTask:" +
        std::to_string(0x5A | b38)}},
      // Each line holds the merged lower bits and the stored upper ones.
      {"three cleared",
       high | b37 | b38 | 0x1,
       b36 | b37 | b38,
       0x0,
       high | 0x1,
       {"After AS_OFFLINE_PENDING_TASK_UM_OPT_CHANGED_BY_GUID Negation "
        "clientRec.caInfo.dwfOfflineTask:" +
            std::to_string(high | b37 | b38 | 0x1),
        "After AS_OFFLINE_PENDING_TASK_UM_SCHEDULER_CHANGED_BY_GUID Negation "
        "clientRec.caInfo.dwfOfflineTask:" +
            std::to_string(high | b38 | 0x1),
        "After AS_OFFLINE_PENDING_TASK_UM_ROLLBACK_BY_GUID Negation "
        "clientRec.caInfo.dwfOfflineTask:" +
            std::to_string(high | 0x1)}},
      {"lower bits are merged before the line",
       b38,
       0x0,
       0x3 | b36,
       0x3 | b36 | b38,
       {"After AS_OFFLINE_PENDING_TASK_UM_OPT_CHANGED_BY_GUID ORing "
        "clientRec.caInfo.dwfOfflineTask:" +
        std::to_string(0x3 | b36 | b38)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    stored.caInfo.dwfOfflineTask = c.stored;
    old.caInfo.dwfOfflineTask = c.old;
    now.caInfo.dwfOfflineTask = c.now;
    now.caInfo.dwStatus = old.caInfo.dwStatus;
    StoreClient();
    ASSERT_EQ(Merge(), 1);
    EXPECT_EQ(Written().caInfo.dwfOfflineTask, c.merged);
    // These texts come without the "8:" prefix, which is why the expected lines in the table have
    // none.
    Lines detail = Traces::Texts(8);
    // Must stop the test when lines are missing, because the erase below needs at least three
    // elements.
    ASSERT_GE(detail.size(), 3u);
    detail.erase(detail.begin(), detail.begin() + 3);  // the status lines
    EXPECT_EQ(detail, c.detail);
  }
}

// A text too long for its field is cut and traced, but it does not fail the merge: the later
// fields, here the browser, are still merged and the result is 1.
TEST_F(MergeTest, ComputerNameOf300UnitsKeeps259AndTheMergeGoesOn) {
  // 260 units fill the field; the other 40 run on into the domain name.
  const std::u16string name(300, u'n');
  std::memcpy(now.caInfo.wszComputerName, name.c_str(), (name.size() + 1) * sizeof(char16_t));
  PutText(now.osInfo.wszBrowser, u"Browser 2");
  StoreClient();
  ASSERT_EQ(Merge(), 1);

  // The name keeps 259 units and a terminator. The domain name becomes 40 units because the run-on
  // text replaced "DOMAIN" in the new report, so the reports differ there too.
  const CLIENTTABLEREC written = Written();
  EXPECT_EQ(roster_test::Utf8(written.caInfo.wszComputerName), std::string(259, 'n'));
  EXPECT_EQ(roster_test::Utf8(written.caInfo.wszDomainName), std::string(40, 'n'));
  EXPECT_EQ(roster_test::Utf8(written.osInfo.wszBrowser), "Browser 2");
  const Lines lines = MergeLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "1:Merging Client Info.");
  EXPECT_EQ(lines[2], "1:StringCchCopy failed (wszComputerName).");
  EXPECT_EQ(lines.back(), "2:Exit.");
  // The AV line is absent since it is traced at level 2, not 1.
  EXPECT_EQ(Traces::Texts(1),
            (Lines{"Merging Client Info.", "StringCchCopy failed (wszComputerName).",
                   "Merging Client OS Info."}));
}

// The merge copies a string up to its terminator and leaves the rest of the field as stored. "bob"
// and its terminator cover the four units "admi" of "administrator", and "nistrator" remains
// behind them.
TEST_F(MergeTest, ShorterStringKeepsTheStoredUnitsBehindItsTerminator) {
  PutText(stored.caInfo.wszUserName, u"administrator");
  PutText(now.caInfo.wszUserName, u"bob");
  StoreClient();
  ASSERT_EQ(Merge(), 1);
  const CLIENTTABLEREC written = Written();
  // Joined from pieces because a single literal with a terminator inside would be cut at "bob"
  // when converted to a string.
  const std::u16string expected = std::u16string(u"bob") + u'\0' + u"nistrator";
  // Compares 14 units: 3 for "bob", its terminator, 9 for the stored tail and the stored
  // terminator.
  EXPECT_EQ(std::memcmp(written.caInfo.wszUserName, expected.c_str(),
                        (expected.size() + 1) * sizeof(char16_t)),
            0);
}

// The flag is compared with 1, not tested for being nonzero. The changed OS makes the side
// visible: the replication side would make no statistics calls.
TEST_F(MergeTest, ReplicationFlagOtherThanOneIsTheOrdinarySide) {
  for (BOOLEAN replication : {BOOLEAN{0}, BOOLEAN{2}, BOOLEAN{0xFF}}) {
    SCOPED_TRACE(int{replication});
    SetUp();
    PutText(now.osInfo.wszOSVersion, u"OS B");
    StoreClient();
    ASSERT_EQ(Merge(replication), 1);
    EXPECT_EQ(Db().DataCallNames(),
              Join({kFetchCalls,
                    {"DBUpdateClientRecord", "DBAddOrvStatisticsData", "DBAddOrvStatisticsData"}}));
  }
}

// Both reasons for statistics are present, a changed OS and a flipped 0x8, so their absence comes
// from the side alone. The XOR works whichever value the seed gave that bit.
TEST_F(MergeTest, ReplicationSideMergesIntoItsRecordWithoutStatistics) {
  PutText(now.osInfo.wszOSVersion, u"OS B");
  now.caInfo.dwStatus = old.caInfo.dwStatus ^ 0x8;
  StoreRpClient();
  ASSERT_EQ(Merge(1), 1);
  EXPECT_EQ(Db().DataCallNames(), (Lines{"RpDBGetClientTableRecByGUID", "DBGetGroupDetails",
                                         "RpDBUpdateClientTableRecByGUID"}));
  const CLIENTTABLEREC written = FromBytes(Db().CallsTo("RpDBUpdateClientTableRecByGUID")[0].data);
  EXPECT_EQ(roster_test::Utf8(written.osInfo.wszOSVersion), "OS B");
  EXPECT_EQ(MergeLines().back(), "2:Exit.");
  EXPECT_EQ(error, kUntouched);
}

// The GUID is the key of the record, so it is left out of the merge even when the reports differ
// on it.
TEST_F(MergeTest, ReportWithAnotherGuidMergesButKeepsTheStoredGuid) {
  std::memset(now.caInfo.szClientGUID, 0, sizeof(now.caInfo.szClientGUID));
  std::strcpy(now.caInfo.szClientGUID, "{OTHER}");
  StoreClient();
  ASSERT_EQ(Merge(), 1);
  EXPECT_STREQ(Written().caInfo.szClientGUID, kGuid);
}

// No client is stored, so the merge passes the report to the add, which compares its GUID with the
// key and refuses before any insert.
TEST_F(MergeTest, NewClientWithAnotherGuidIsRefusedByTheAdd) {
  std::memset(now.caInfo.szClientGUID, 0, sizeof(now.caInfo.szClientGUID));
  std::strcpy(now.caInfo.szClientGUID, "{OTHER}");
  EXPECT_EQ(Merge(), 0);
  EXPECT_EQ(MergeLines(), (Lines{"2:Entry.", "1:GetClientTableRecByGUID failed.",
                                 "1:AddClientTableRecByGUID failed."}));
  // This line is traced by another function, as the merge's own lines above do not include it.
  EXPECT_TRUE(Traces::Contains(1, "Invalid GUID"));
  EXPECT_EQ(error, kDbErrorKeyMismatch);
  EXPECT_TRUE(Db().CallsTo("DBInsertClientRecord").empty());
  EXPECT_EQ(Db().ClientCount(), 0u);
}

// The previous report serves the comparison alone. With nothing stored there is nothing to
// compare, so null is accepted here and the new report becomes the record as it stands.
TEST_F(MergeTest, NoStoredRecordAddsTheClientEvenWithoutAPreviousReport) {
  PutText(now.osInfo.wszOSVersion, u"OS new");
  ASSERT_EQ(MergeWith(nullptr, &now), 1);
  ASSERT_TRUE(Db().Client(kGuid).has_value());
  EXPECT_TRUE(SameBytes(*Db().Client(kGuid), now));
  EXPECT_EQ(Db().Statistics(), std::vector<std::u16string>{u"OS new"});
  // The add path returns without tracing "2:Exit.". The failed fetch is traced, but its error does
  // not reach the caller once the add succeeds.
  EXPECT_EQ(MergeLines(), (Lines{"2:Entry.", "1:GetClientTableRecByGUID failed."}));
  EXPECT_EQ(error, kUntouched);
}

// Adding on the replication side leaves the ordinary store empty and makes no statistics calls,
// although the same add on the ordinary side would make one.
TEST_F(MergeTest, NoStoredRecordOnTheReplicationSideAddsItThere) {
  ASSERT_EQ(MergeWith(nullptr, &now, 1), 1);
  ASSERT_TRUE(Db().RpClient(kGuid).has_value());
  EXPECT_TRUE(SameBytes(*Db().RpClient(kGuid), now));
  EXPECT_EQ(Db().ClientCount(), 0u);
  EXPECT_TRUE(Db().Statistics().empty());
  EXPECT_EQ(MergeLines(), (Lines{"2:Entry.", "1:RpGetClientTableRecByGUID failed."}));
}

// Only "no such client" from the client's own read makes the report the
// record; any other failed fetch ends the merge with nothing written.
TEST_F(MergeTest, AFetchThatFailsButForAMissingClientWritesNothing) {
  struct Case {
    const char* name;
    BOOLEAN replication;
    const char* call;  // failed with `error`; none: the group is gone
    DWORD error;
    const char* line;
  };
  // In the two cases where the group is gone the error is kDbErrorNoRecord although the client
  // itself is stored. The merge must not take that for a new client and add the report over the
  // record.
  const Case cases[] = {
      {"damaged AV part", 0, "DBGetAVInfo", kDbErrorCorrupt, "1:GetClientTableRecByGUID failed."},
      {"OS part unreadable", 0, "DBGetOSInfo", kDbErrorIo, "1:GetClientTableRecByGUID failed."},
      {"agent part busy", 0, "DBGetClientInfo", kDbErrorBusy, "1:GetClientTableRecByGUID failed."},
      {"group gone", 0, nullptr, kDbErrorNoRecord, "1:GetClientTableRecByGUID failed."},
      {"replication: record damaged", 1, "RpDBGetClientTableRecByGUID", kDbErrorCorrupt,
       "1:RpGetClientTableRecByGUID failed."},
      {"replication: group gone", 1, nullptr, kDbErrorNoRecord,
       "1:RpGetClientTableRecByGUID failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // A bit set in the store but not in the report: if the report were written as the record, this
    // pending task would be lost and the byte comparison below would fail.
    stored.caInfo.dwfOfflineTask = AS_OFFLINE_PENDING_TASK_UM_ROLLBACK_BY_GUID;
    c.replication == 1 ? StoreRpClient() : StoreClient();
    if (c.call != nullptr) {
      Db().FailNext(c.call, c.error);
    } else {
      // The group goes after the client is stored, because the database takes a client only into a
      // group that exists.
      Db().RemoveGroup(kGroup);
    }
    now.caInfo.dwfOfflineTask = 0;
    EXPECT_EQ(Merge(c.replication), 0);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(MergeLines(), (Lines{"2:Entry.", c.line}));
    const auto kept = c.replication == 1 ? Db().RpClient(kGuid) : Db().Client(kGuid);
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(SameBytes(*kept, stored));
    // The name fragments match the write calls of both sides, such as RpDBAddClientTableRecByGUID,
    // and the statistics calls as well.
    for (const auto& call : Db().DataCalls()) {
      EXPECT_EQ(call.name.find("Insert"), std::string::npos) << call.name;
      EXPECT_EQ(call.name.find("Add"), std::string::npos) << call.name;
      EXPECT_EQ(call.name.find("Update"), std::string::npos) << call.name;
    }
  }
}

// The fetch, the compare and the write-back are one bracket; the read's own
// bracket nests inside it and the statistics come after the commit.
TEST_F(MergeTest, FetchAndWriteBackAreOneBracketAndTheStatisticsComeAfterIt) {
  PutText(now.osInfo.wszOSVersion, u"OS B");
  StoreClient();
  ASSERT_EQ(Merge(), 1);
  // CallNames includes the transaction calls that DataCallNames leaves out, so the nesting can be
  // checked.
  EXPECT_EQ(Db().CallNames(), Join({{"DBBeginTransaction"},
                                    {"DBBeginReadTransaction"},
                                    kFetchCalls,
                                    {"DBEndTransaction", "DBUpdateClientRecord", "DBEndTransaction",
                                     "DBAddOrvStatisticsData", "DBAddOrvStatisticsData"}}));
  // The inner bracket closes first, so the first end belongs to the read and the second, with its
  // flag set to keep the changes, to the merge.
  const auto ends = Db().CallsTo("DBEndTransaction");
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_FALSE(ends[0].flag);  // the read changed nothing
  EXPECT_TRUE(ends[1].flag);

  // A new client: the add is inside the bracket too.
  SetUp();
  // SetUp emptied the database and nothing was stored since, so this merge goes through the add.
  ASSERT_EQ(Merge(), 1);
  const Lines names = Db().CallNames();
  const auto add = std::find(names.begin(), names.end(), "DBInsertClientRecord");
  ASSERT_NE(add, names.end());
  EXPECT_EQ(names.front(), "DBBeginTransaction");
  // Brackets begun minus brackets ended before the insert gives the depth at that moment. The
  // read's bracket has closed by then and cancels out.
  EXPECT_EQ(std::count(names.begin(), add, "DBBeginTransaction") +
                std::count(names.begin(), add, "DBBeginReadTransaction") -
                std::count(names.begin(), add, "DBEndTransaction"),
            2);  // the merge's and the add's
  EXPECT_EQ(names.back(), "DBAddOrvStatisticsData");
}

TEST_F(MergeTest, TheTwinForwardsWithTheOrdinarySideAndTracesNothingOfItsOwn) {
  PutText(now.osInfo.wszOSVersion, u"OS B");
  StoreClient();
  // The twin has no replication argument. The two statistics calls below show that it chose the
  // ordinary side.
  ASSERT_EQ(MergeAndUpdateClientRecord(kGuid, &old, &now, &error), 1);
  EXPECT_EQ(Db().Statistics(), (std::vector<std::u16string>{u"OS B", u"OS A"}));
  for (const auto& line : Traces::All()) {
    EXPECT_NE(line.function, "MergeAndUpdateClientRecord");
    if (line.function == kFunction) {
      EXPECT_EQ(line.file, "roster");
    }
  }
  EXPECT_EQ(MergeLines().front(), "2:Entry.");
}

// ---- failures -------------------------------------------------------------

TEST_F(MergeTest, RefusedArgumentsTakeNoLockAndCallNothing) {
  StoreClient();
  // Another thread holds the merge lock throughout: a refusal must not wait.
  std::promise<void> held, release;
  std::thread holder([&] {
    roster::CriticalSectionHold hold(roster::g_MergeLock);
    held.set_value();
    release.get_future().wait();
  });
  // Without this wait a case could run before the lock is held and would prove nothing about
  // waiting.
  held.get_future().wait();

  struct Case {
    const char* guid;
    const CLIENTTABLEREC* updated;
    DWORD* pdwError;
    const char* text;
  };
  // The error pointer is checked first, so the last case, with all three null, traces that line
  // and not the one about the other parameters.
  const Case cases[] = {
      {kGuid, &now, nullptr, "1:pdwError == NULL."},
      {nullptr, &now, &error, "1:Invalid parameter (NULL == pcszGuid || NULL == pcUpdatedRec)."},
      {kGuid, nullptr, &error, "1:Invalid parameter (NULL == pcszGuid || NULL == pcUpdatedRec)."},
      {nullptr, nullptr, nullptr, "1:pdwError == NULL."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Traces::Clear();
    // Run on a thread of its own so that a call stuck on the lock becomes a failure after 30
    // seconds instead of hanging the test.
    auto result = std::async(std::launch::async, [&] {
      return MergeAndUpdateClientRecordEx(c.guid, &old, c.updated, 0, c.pdwError);
    });
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the refusal waited for the merge lock";
      // The lock must be released before the return: the future from std::async waits for its call
      // when destroyed, and destroying a thread that was not joined ends the process.
      release.set_value();
      holder.join();
      return;
    }
    EXPECT_EQ(result.get(), 0);
    EXPECT_EQ(MergeLines(), (Lines{"2:Entry.", c.text}));
  }
  release.set_value();
  holder.join();
  // Calls also covers transaction calls, so a refusal does not even open a bracket. It leaves the
  // caller's error value alone too.
  EXPECT_TRUE(Db().Calls().empty());
  EXPECT_EQ(error, kUntouched);
}

// The check for a missing previous report comes after the fetch, since a client that is not stored
// yet may be added without one. The refusal writes nothing and sets no error, so the result 0 is
// the caller's sole sign.
TEST_F(MergeTest, MissingPreviousReportIsRefusedOnceTheRecordIsFetched) {
  StoreClient();
  EXPECT_EQ(MergeWith(nullptr, &now), 0);
  EXPECT_EQ(MergeLines(), (Lines{"2:Entry.", "1:Invalid parameter (NULL == pcRec)."}));
  EXPECT_EQ(Db().DataCallNames(), kFetchCalls);
  EXPECT_EQ(error, kUntouched);
}

// Each case injects database errors and checks three things together: the result, the merge's own
// lines and the error left for the caller.
TEST_F(MergeTest, EveryFailureLineLeavesTheLastErrorOfTheCallsThatTookIt) {
  const DWORD s = Record(11).caInfo.dwStatus;  // both reports' status
  const DWORD f = Record(7).caInfo.dwStatus;   // the stored one
  const Lines merged = MergedLines(s, s, f);
  // The skip is the number of calls of that name that still succeed before the fault.
  struct Inject {
    const char* call;
    DWORD error;
    int skip;
  };
  struct Case {
    const char* name;
    BOOLEAN replication;
    bool storedClient;
    std::vector<Inject> faults;
    BOOLEAN result;
    Lines lines;
    DWORD error;
  };
  // A statistics failure comes after the commit, so the result stays 1 while the error is set: a
  // nonzero error does not mean that the merge failed. With both statistics failing, 42 from the
  // second call replaces 41 from the first. In the case of the add's update, the insert reports an
  // existing record, the add turns to an update, and that update's error 8 is the one left.
  const Case cases[] = {
      {"fetch failed, add failed",
       0,
       false,
       {{"DBInsertClientRecord", 7, 0}},
       0,
       {"2:Entry.", "1:GetClientTableRecByGUID failed.", "1:AddClientTableRecByGUID failed."},
       7},
      {"replication: fetch failed, add failed",
       1,
       false,
       {{"RpDBAddClientTableRecByGUID", 7, 0}},
       0,
       {"2:Entry.", "1:RpGetClientTableRecByGUID failed.", "1:RpAddClientTableRecByGUID failed."},
       7},
      {"fetch failed, the add's update failed",
       0,
       false,
       {{"DBInsertClientRecord", kDbErrorRecordExists, 0}, {"DBUpdateClientRecord", 8, 0}},
       0,
       {"2:Entry.", "1:GetClientTableRecByGUID failed.", "1:AddClientTableRecByGUID failed."},
       8},
      {"bracket not begun",
       0,
       true,
       {{"DBBeginTransaction", kDbErrorBusy, 0}},
       0,
       {"2:Entry.", "1:DBBeginTransaction failed."},
       kDbErrorBusy},
      {"commit failed after the add",
       0,
       false,
       {{"DBEndTransaction", kDbErrorIo, 2}},  // the read's, the add's, then the merge's
       0,
       {"2:Entry.", "1:GetClientTableRecByGUID failed.", "1:DBEndTransaction failed."},
       kDbErrorIo},
      {"commit failed after the write",
       0,
       true,
       {{"DBEndTransaction", kDbErrorIo, 1}},
       0,
       Join({merged, {"1:DBEndTransaction failed."}}),
       kDbErrorIo},
      {"fetch failed, add succeeded, statistics failed",
       0,
       false,
       {{"DBAddOrvStatisticsData", 33, 0}},
       1,
       {"2:Entry.", "1:GetClientTableRecByGUID failed.",
        "1:DBAddOrvStatisticsData failed. Error (33) but not returning.."},
       33},
      {"a fetch step failed: nothing is added",
       0,
       true,
       {{"DBGetAVInfo", 5, 0}},
       0,
       {"2:Entry.", "1:GetClientTableRecByGUID failed."},
       5},
      {"write failed",
       0,
       true,
       {{"DBUpdateClientRecord", 21, 0}},
       0,
       Join({merged, {"1:DBUpdateClientRecord failed."}}),
       21},
      {"replication: write failed",
       1,
       true,
       {{"RpDBUpdateClientTableRecByGUID", 22, 0}},
       0,
       Join({merged, {"1:RpDBUpdateClientTableRecByGUID failed."}}),
       22},
      {"statistics for the new OS failed",
       0,
       true,
       {{"DBAddOrvStatisticsData", 41, 0}},
       1,
       Join({merged,
             {"1:DBAddOrvStatisticsData failed for new OS. Error (41) but not returning..",
              "2:Exit."}}),
       41},
      {"statistics for the old OS failed",
       0,
       true,
       {{"DBAddOrvStatisticsData", 42, 1}},
       1,
       Join({merged,
             {"1:DBAddOrvStatisticsData failed for old OS. Error (42) but not returning..",
              "2:Exit."}}),
       42},
      {"both statistics failed: the last error stays",
       0,
       true,
       {{"DBAddOrvStatisticsData", 41, 0}, {"DBAddOrvStatisticsData", 42, 1}},
       1,
       Join({merged,
             {"1:DBAddOrvStatisticsData failed for new OS. Error (41) but not returning..",
              "1:DBAddOrvStatisticsData failed for old OS. Error (42) but not returning..",
              "2:Exit."}}),
       42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    PutText(now.osInfo.wszOSVersion, u"OS B");  // the OS changes: both statistics are due
    if (c.storedClient) c.replication == 1 ? StoreRpClient() : StoreClient();
    for (const Inject& fault : c.faults) Db().FailNext(fault.call, fault.error, fault.skip);
    EXPECT_EQ(Merge(c.replication), c.result);
    EXPECT_EQ(MergeLines(), c.lines);
    EXPECT_EQ(error, c.error);
  }
}

// The merge returns as soon as the write fails, before the statistics, so they are not refreshed
// for an OS change that was not stored.
TEST_F(MergeTest, FailedWriteMakesNoStatisticsCallAndStoresNothing) {
  PutText(now.osInfo.wszOSVersion, u"OS B");
  StoreClient();
  Db().FailNext("DBUpdateClientRecord", 21);
  EXPECT_EQ(Merge(), 0);
  EXPECT_TRUE(Db().CallsTo("DBAddOrvStatisticsData").empty());
  EXPECT_TRUE(SameBytes(*Db().Client(kGuid), stored));
}

}  // namespace
}  // namespace merge_test
