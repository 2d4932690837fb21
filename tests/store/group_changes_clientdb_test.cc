// Bulk changes, grouped lists and pass-through records through the real
// libroster.so and libclientdb.so, in a fresh console root: what the
// clients look like afterwards, and that every list handed out goes back
// (the AddressSanitizer build reports a leak otherwise).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "outside/clientdb.h"
#include "roster/clientdb_types.h"
#include "roster/roster.h"
#include "tests/util/testutil.h"
#include "tests/doubles/trace_capture.h"

namespace {

using roster_test::Traces;
using Lines = std::vector<std::string>;

// Moves or marks the clients of one group in bulk, then reads the stored sub-records back to see
// which fields changed. The setup puts two clients in kFrom and one in kTo, and that third client
// shows whether a change spills over. Expected records are built by applying Changed to the ones
// inserted. The later tests take lists and statistics from the library and give them back, each
// through its own free call, and check how failures of the database reach the caller.
constexpr WORD kFrom = 5;
constexpr WORD kTo = 7;
constexpr WORD kPolicy = 3;
constexpr const char* kFirst = "{00000000-0000-4000-8000-00000000000A}";
constexpr const char* kSecond = "{00000000-0000-4000-8000-00000000000B}";
constexpr const char* kOther = "{00000000-0000-4000-8000-00000000000C}";
// Sets bits 0 and 36 and leaves bit 3 clear. Setting 0x8 must keep both, and the high one would be
// lost if the value were cut to 32 bits.
constexpr QWORD kOtherTasks = 0x1000000001ull;
constexpr const char* kBefore = "2:before calling SetClientAgentInfoByName";

template <class T>
std::vector<uint8_t> BytesOf(const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  return std::vector<uint8_t>(p, p + sizeof(T));
}

// The GUID also serves as the computer name, which the domain lookup further down relies on.
// Policy 9 belongs to no group and is not asked for by any test, so a bulk change that overwrote
// the record's own policy would show.
CLIENTTABLEREC Member(const char* guid, WORD group, uint32_t seed) {
  alignas(8) CLIENTTABLEREC rec = roster_test::MakeRecord(guid, guid, 0x0A000000 + seed, seed);
  rec.caInfo.wGroupID = group;
  rec.caInfo.wPolicyID = 9;
  rec.caInfo.dwfOfflineTask = kOtherTasks;
  roster_test::SetName(rec.caInfo.wszDomainName, "CORP");
  roster_test::SetName(rec.osInfo.wszOSVersion, "Windows 11");
  return rec;
}

// Works on a copy and returns what the store should hold. With policyBit, the tasks go from
// 0x1000000001 to 0x1000000009.
CLIENTTABLEREC Changed(CLIENTTABLEREC rec, WORD group, bool policyBit) {
  rec.caInfo.wGroupID = group;
  if (policyBit) rec.caInfo.dwfOfflineTask = rec.caInfo.dwfOfflineTask | 0x8ull;
  return rec;
}

class GroupChangesDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps a value from the surrounding environment from affecting the run.
    unsetenv("ROSTER_CONFIG_DIR");
    AddGroup(kFrom, kPolicy);
    AddGroup(kTo, 11);
    // The client of the other group is inserted between the two of kFrom, so a grouped list has to
    // pick its members and cannot just take a run of records.
    const CLIENTTABLEREC clients[] = {first_, other_, second_};
    DWORD error = 0;
    ASSERT_EQ(DBInsertClientRecords(clients, 3, &error), 1) << error;
    Traces::Clear();
  }
  static void AddGroup(WORD id, WORD policy) {
    GROUPDETAILS details;
    std::memset(&details, 0, sizeof(details));
    details.wGroupID = id;
    details.wPolicyID = policy;
    DWORD error = 0;
    ASSERT_EQ(DBAddGroup(&details, &error), 1) << error;
  }
  // The stored record as its three sub-records hold it.
  static std::vector<uint8_t> Stored(const char* guid) {
    CLIENTTABLEREC rec;
    std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
    DWORD error = 0;
    EXPECT_EQ(DBGetClientInfo(guid, &rec.caInfo, &error), 1) << error;
    EXPECT_EQ(DBGetOSInfo(guid, &rec.osInfo, &error), 1) << error;
    EXPECT_EQ(DBGetAVInfo(guid, &rec.avInfo, &error), 1) << error;
    return BytesOf(rec);
  }

  roster_test::TempConsoleRoot root_;
  const CLIENTTABLEREC first_ = Member(kFirst, kFrom, 1);
  const CLIENTTABLEREC second_ = Member(kSecond, kFrom, 2);
  const CLIENTTABLEREC other_ = Member(kOther, kTo, 3);
};

TEST_F(GroupChangesDbTest, MoveWithTheGroupsOwnPolicyChangesOnlyTheGroup) {
  // The policy asked for, 3, is compared with that of the group the clients leave, also 3, and not
  // with the 11 of the group they join. Hence no task is raised.
  EXPECT_EQ(ChangeClientsGroupIDAndPolicyID(kFrom, kTo, kPolicy), 1);
  EXPECT_EQ(Traces::Lines(),
            (Lines{"2:Entry", "2:GROUPID = 5 POLICY = 3", kBefore, kBefore, "2:Exit"}));
  EXPECT_EQ(Stored(kFirst), BytesOf(Changed(first_, kTo, false)));
  EXPECT_EQ(Stored(kSecond), BytesOf(Changed(second_, kTo, false)));
  EXPECT_EQ(Stored(kOther), BytesOf(other_));
  // The database's own view of the group followed.
  const WORD group = kTo;
  CLIENTTABLEREC* list = nullptr;
  DWORD count = 0;
  DWORD error = 0;
  ASSERT_EQ(DBGetClientsFor(kSelectGroup, &group, sizeof(group), 0, &list, &count, &error), 1);
  // The two moved clients and the one that was there before.
  EXPECT_EQ(count, 3u);
  DBFreeClientTableRecords(list);
}

TEST_F(GroupChangesDbTest, MoveWithAnotherPolicyRaisesThePendingTask) {
  // Policy 4 differs from the old group's 3, so both clients get the task bit along with the new
  // group.
  EXPECT_EQ(ChangeClientsGroupIDAndPolicyID(kFrom, kTo, 4), 1);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:GROUPID = 5 POLICY = 4", "2:Policy ID not same",
                                    kBefore, "2:Policy ID not same", kBefore, "2:Exit"}));
  EXPECT_EQ(Stored(kFirst), BytesOf(Changed(first_, kTo, true)));
  EXPECT_EQ(Stored(kSecond), BytesOf(Changed(second_, kTo, true)));
  EXPECT_EQ(Stored(kOther), BytesOf(other_));
}

TEST_F(GroupChangesDbTest, PolicyMarkStoresNothingWhenTheGroupHasThatPolicy) {
  EXPECT_EQ(ChangePolicyForGroupClients(kFrom, kPolicy), 1);
  // There is no kBefore line, so no client was written. The call with policy 4 then sets the bit
  // and leaves the group as it is.
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:GROUPID = 5 POLICY = 3", "2:Exit"}));
  EXPECT_EQ(Stored(kFirst), BytesOf(first_));
  EXPECT_EQ(ChangePolicyForGroupClients(kFrom, 4), 1);
  EXPECT_EQ(Stored(kFirst), BytesOf(Changed(first_, kFrom, true)));
  EXPECT_EQ(Stored(kSecond), BytesOf(Changed(second_, kFrom, true)));
}

TEST_F(GroupChangesDbTest, AGroupWithoutClientsIsAFailure) {
  AddGroup(8, kPolicy);
  // Group 8 exists, so the call gets as far as listing its clients and fails there. Group 9 does
  // not exist and fails one step earlier, at its details.
  EXPECT_EQ(ChangeClientsGroupIDAndPolicyID(8, kTo, kPolicy), 0);
  EXPECT_EQ(Traces::Lines(),
            (Lines{"2:Entry", "2:GROUPID = 8 POLICY = 3", "1:DBGetClientsFor Failed"}));
  Traces::Clear();
  EXPECT_EQ(ChangePolicyForGroupClients(9, kPolicy), 0);  // no such group
  EXPECT_EQ(Traces::Lines(),
            (Lines{"2:Entry", "2:GROUPID = 9 POLICY = 3", "1:DBGetGroupDetails Failed"}));
}

// The database refuses the second client's write (a trigger put in from a
// connection of the test's own): the first stays moved.
TEST_F(GroupChangesDbTest, AFailureAtTheSecondClientLeavesTheFirstMoved) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((root_.ConfigDir() + "clientdb.db").c_str(), &db), SQLITE_OK);
  // The trigger is kept in the database file, so it also acts on the library's connection after
  // this one is closed. It compares the GUID exactly as stored, so only the second client's update
  // is refused.
  const std::string trigger = std::string("CREATE TRIGGER refuse BEFORE UPDATE ON clients ") +
                              "WHEN OLD.guid = '" + kSecond +
                              "' BEGIN SELECT RAISE(ABORT, 'no'); END";
  ASSERT_EQ(sqlite3_exec(db, trigger.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  EXPECT_EQ(ChangeClientsGroupIDAndPolicyID(kFrom, kTo, 4), 0);
  EXPECT_EQ(Traces::Lines(),
            (Lines{"2:Entry", "2:GROUPID = 5 POLICY = 4", "2:Policy ID not same", kBefore,
                   "2:Policy ID not same", kBefore, "1:DBSetClientInfo Failed"}));
  // The bulk change is not one transaction: the first client keeps its new group and task bit
  // although the call returns 0, so a caller has to expect a half-done move.
  EXPECT_EQ(Stored(kFirst), BytesOf(Changed(first_, kTo, true)));
  EXPECT_EQ(Stored(kSecond), BytesOf(second_));
}

// The first client's write deletes the second one (a trigger put in from a
// connection of the test's own), after the group was listed: the change
// passes it over and succeeds.
TEST_F(GroupChangesDbTest, AClientDeletedMeanwhileIsPassedOver) {
  const CLIENTTABLEREC third = Member("{00000000-0000-4000-8000-00000000000D}", kFrom, 4);
  DWORD error = 0;
  ASSERT_EQ(DBInsertClientRecords(&third, 1, &error), 1) << error;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((root_.ConfigDir() + "clientdb.db").c_str(), &db), SQLITE_OK);
  const std::string trigger = std::string("CREATE TRIGGER gone AFTER UPDATE ON clients ") +
                              "WHEN OLD.guid = '" + kFirst + "' BEGIN DELETE FROM clients " +
                              "WHERE guid = '" + kSecond + "'; END";
  ASSERT_EQ(sqlite3_exec(db, trigger.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  EXPECT_EQ(ChangeClientsGroupIDAndPolicyID(kFrom, kTo, kPolicy), 1);
  EXPECT_EQ(Traces::Lines(),
            (Lines{"2:Entry", "2:GROUPID = 5 POLICY = 3", kBefore, kBefore, "2:Exit"}));
  EXPECT_EQ(Stored(kFirst), BytesOf(Changed(first_, kTo, false)));
  EXPECT_EQ(Stored(third.caInfo.szClientGUID), BytesOf(Changed(third, kTo, false)));
  CAINFO info{};
  EXPECT_EQ(DBGetClientInfo(kSecond, &info, &error), 0);
  EXPECT_EQ(error, kDbErrorNoRecord);
}

TEST_F(GroupChangesDbTest, GroupedListsReadBackAndGoBack) {
  const WORD group = kFrom;
  CLIENTTABLEREC* records = nullptr;
  DWORD count = 0;
  ASSERT_EQ(GetClientListGroupedBy(kSelectGroup, &group, sizeof(group), 0, &records, &count), 1);
  ASSERT_EQ(count, 2u);
  // The records come back with their own policy, 9, unlike a whole record read by GUID, which
  // carries the group's.
  EXPECT_EQ(BytesOf(records[0]), BytesOf(first_));
  EXPECT_EQ(BytesOf(records[1]), BytesOf(second_));

  void* infos = nullptr;
  ASSERT_EQ(GetClientInfoGroupedBy(kSelectGroup, &group, sizeof(group), &infos, &count), 1);
  ASSERT_EQ(count, 2u);
  const auto* info = static_cast<const CLIENTINFO*>(infos);
  EXPECT_STREQ(info[1].szClientGUID, kSecond);
  WCHAR domain[CLIENT_NAME_CCH];
  std::memcpy(domain, info[1].wszDomainName, sizeof(domain));
  EXPECT_EQ(roster_test::Utf8(domain), "CORP");

  // A list goes back only through its own free call, and only once.
  Traces::Clear();
  // Each list is offered to the other's free call. Both are refused and the lists stay valid, as
  // the matching calls below show by succeeding.
  EXPECT_EQ(FreeGroupedClientInfo(records), 0);
  EXPECT_EQ(FreeGroupedClientList(static_cast<CLIENTTABLEREC*>(infos)), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:DBFreeClientInfo failed", "2:Entry",
                                    "2:DBFreeClientTableRecords failed"}));
  EXPECT_EQ(FreeGroupedClientList(records), 1);
  EXPECT_EQ(FreeGroupedClientInfo(infos), 1);
  EXPECT_EQ(FreeGroupedClientList(records), 0);
  EXPECT_EQ(FreeGroupedClientInfo(infos), 0);

  ASSERT_EQ(AddOrvStatisticsData(roster_test::U("Windows 11").c_str()), 1);
  void* statistics = nullptr;
  ASSERT_EQ(GetOrvStatisticsData(&statistics), 1);
  // Copied out while the block is still owned, because the pointer must not be read after the
  // free.
  const DWORD entries = static_cast<const ORVSTATISTICSDATA*>(statistics)->dwEntryCount;
  EXPECT_EQ(entries, 1u);
  EXPECT_EQ(FreeOrvStatisticsData(statistics, 0), 1);
  Traces::Clear();
  EXPECT_EQ(FreeOrvStatisticsData(statistics, 0), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry.", "1:DBFreeOrvStatisticsData failed. Error (12)"}));
}

TEST_F(GroupChangesDbTest, PassThroughFailuresCarryTheDatabasesErrorValue) {
  const std::u16string computer = roster_test::U(kFirst);
  const std::u16string domain = roster_test::U("corp");
  // The domain was stored as "CORP", so the match ignores letter case.
  EXPECT_EQ(IsClientExistInDomain(computer.c_str(), domain.c_str()), 1);

  DWORD value = 2;
  DWORD error = 0;
  Traces::Clear();
  // The column interface takes its pointers as integers. The same error value, 12, appears in the
  // output and in the trace line.
  EXPECT_EQ(SetClientDataByColumn(reinterpret_cast<uintptr_t>(kFirst),
                                  reinterpret_cast<uintptr_t>("guid"),
                                  reinterpret_cast<uintptr_t>(&value), &error),
            0);
  EXPECT_EQ(error, kDbErrorInvalidArgument);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "1:DBSetClientDataByColumn failed. Error = (12)"}));

  // A span that holds no whole element is refused, and nothing is stored.
  std::vector<DEVICEINFO> devices(1);
  ENUMERATEDDEVICES set{};
  roster_test::SetName(set.wszComputerName, "PC1");
  set.vtDeviceInfo.pFirst = devices.data();
  // The end lies 100 bytes after the start, partway into the only element.
  set.vtDeviceInfo.pLast =
      reinterpret_cast<DEVICEINFO*>(reinterpret_cast<BYTE*>(devices.data()) + 100);
  Traces::Clear();
  EXPECT_EQ(WriteEnumeratedDevicesByComputer(&set, &error), 0);
  EXPECT_EQ(Traces::Lines(),
            (Lines{"2:Entry", "1:DBWriteEnumeratedDevicesByComputer failed. Error = (12)"}));
  DEVICEINFO* stored = nullptr;
  DWORD count = 0;
  // Looks under the same computer name to confirm that the refused write left no devices behind.
  EXPECT_EQ(
      DBGetEnumeratedDevicesByComputer(roster_test::U("PC1").c_str(), &stored, &count, &error), 0);
  EXPECT_EQ(error, kDbErrorNoRecord);
}

}  // namespace
