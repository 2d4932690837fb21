// Lists: the selectors, positions, the dashboard counts, and giving lists
// back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tests/clientdb/clientdb_fixture.h"

namespace clientdb_test {
namespace {

using Strings = std::vector<std::string>;

// The helpers turn a result into a list of GUID strings or a single "error N" entry, so one
// expectation covers membership, order and failure code. They give back the lists they get; a test
// that calls the library directly has to do that itself.
class SelectorsTest : public ClientDbTest {
 protected:
  // Clients a..e, in this order.
  void AddFive() {
    struct Row {
      const char* guid;
      DWORD status;
      DWORD type;
      WORD group;
      DWORD avFlagsA;
    };
    // The rows overlap on purpose, so a wrong bit test shows up as a wrong list. {c} carries two
    // client types and must be found under both, {d} has a status without bit 0x2 and so is not
    // connected, and the groups 5 and 7 are not adjacent rows only. Changing a row changes the
    // expected lists of nearly all tests built on it.
    const Row rows[] = {
        {"{a}", 0x2, CT_AV_CLIENT, 5, 0x441},
        {"{b}", 0x0, CT_UPDATE_MANAGER, 5, 0x041},
        {"{c}", 0x3, CT_CONSOLE_SERVER | CT_AV_CLIENT, 7, 0xFFF},
        {"{d}", 0x400, CT_AV_CLIENT, 0, 0x400},
        {"{e}", 0x8, 0x8, 7, 0},
    };
    uint32_t seed = 1;
    for (const Row& row : rows) {
      CLIENTTABLEREC rec = Client(row.guid, seed++);
      rec.caInfo.dwStatus = row.status;
      rec.caInfo.dwClientType = row.type;
      rec.caInfo.wGroupID = row.group;
      rec.avInfo.dwAVFlagsA = row.avFlagsA;
      Insert(rec);
    }
  }

  // The GUIDs selected, or {"error N"}; the list is given back.
  Strings Select(DWORD kind, const void* value, DWORD size, DWORD flag = 0) {
    // Both outputs start with junk, a pointer of 1 and a count of 99, so the checks in the failure
    // branch prove that a failing call resets them to null and 0 rather than leaving them alone.
    CLIENTTABLEREC* list = reinterpret_cast<CLIENTTABLEREC*>(1);
    DWORD count = 99;
    DWORD err = 0;
    if (!DBGetClientsFor(kind, value, size, flag, &list, &count, &err)) {
      EXPECT_EQ(list, nullptr);
      EXPECT_EQ(count, 0u);
      return {"error " + std::to_string(err)};
    }
    Strings guids = Guids(list, count);
    EXPECT_TRUE(DBFreeClientTableRecords(list));
    return guids;
  }

  // Passes the address of its own parameter with size 4, which suits the selectors that take a
  // DWORD. A group is a WORD, so group tests call Select directly with size 2.
  Strings Select32(DWORD kind, DWORD value, DWORD flag = 0) {
    return Select(kind, &value, sizeof(value), flag);
  }

  Strings Range(DWORD first, DWORD last) {
    CLIENTTABLEREC* list = nullptr;
    DWORD count = 99;
    DWORD err = 0;
    if (!DBGetClientRecordRange(first, last, &list, &count, &err)) {
      return {"error " + std::to_string(err)};
    }
    Strings guids = Guids(list, count);
    // An empty range is a success with a null list, unlike a selector without a match, which fails
    // with error 11. Giving back that null list must succeed too.
    EXPECT_EQ(list == nullptr, count == 0);
    EXPECT_TRUE(DBFreeClientTableRecords(list));
    return guids;
  }
};

TEST_F(SelectorsTest, EachKindSelectsInInsertionOrder) {
  AddFive();
  WORD group5 = 5;
  WORD group7 = 7;
  WORD group9 = 9;
  EXPECT_EQ(Select32(kSelectConnectionState, 1), (Strings{"{a}", "{c}"}));
  EXPECT_EQ(Select32(kSelectConnectionState, 2), (Strings{"{b}", "{d}", "{e}"}));
  EXPECT_EQ(Select32(kSelectClientType, CT_AV_CLIENT), (Strings{"{a}", "{c}", "{d}"}));
  EXPECT_EQ(Select32(kSelectClientType, CT_UPDATE_MANAGER), (Strings{"{b}"}));
  EXPECT_EQ(Select32(kSelectClientType, CT_CONSOLE_SERVER), (Strings{"{c}"}));
  EXPECT_EQ(Select(kSelectGroup, &group5, 2), (Strings{"{a}", "{b}"}));
  EXPECT_EQ(Select(kSelectGroup, &group7, 2), (Strings{"{c}", "{e}"}));
  EXPECT_EQ(Select(kSelectGroup, &group9, 2), (Strings{"error 11"}));
  // Kind 9: every bit of the mask (flag 1), or not every bit (flag 0).
  EXPECT_EQ(Select32(kSelectOfflineTask, 0x441, 1), (Strings{"{a}", "{c}"}));
  // With mask 0x441, {b} holds 0x041 and {d} holds 0x400. Each has part of the mask, yet both
  // belong here with {e}, which has none of it: flag 0 means "not all bits", not "no bits".
  EXPECT_EQ(Select32(kSelectOfflineTask, 0x441, 0), (Strings{"{b}", "{d}", "{e}"}));
}

TEST_F(SelectorsTest, BadKindsValuesAndSizesAreErrors) {
  AddFive();
  DWORD group32 = 5;
  EXPECT_EQ(Select32(4, 1), (Strings{"error 12"}));
  EXPECT_EQ(Select32(0, 1), (Strings{"error 12"}));
  EXPECT_EQ(Select32(kSelectConnectionState, 3), (Strings{"error 12"}));
  EXPECT_EQ(Select32(kSelectClientType, 0), (Strings{"error 12"}));
  // Group 5 exists and the value is right, so only the size of 4 can cause the refusal. The size
  // must match the selector's type exactly, neither shorter nor longer.
  EXPECT_EQ(Select(kSelectGroup, &group32, 4), (Strings{"error 12"}));
  EXPECT_EQ(Select(kSelectConnectionState, &group32, 2), (Strings{"error 12"}));
  EXPECT_EQ(Select(kSelectOfflineTask, &group32, 8), (Strings{"error 12"}));
  EXPECT_EQ(Select(kSelectClientType, nullptr, 4), (Strings{"error 12"}));
}

TEST_F(SelectorsTest, NoMatchIsError11WithNoList) {
  // The table is still empty here. The second check repeats the error with five clients stored, so
  // "no clients" and "no client of this type" look the same to a caller.
  EXPECT_EQ(Select32(kSelectConnectionState, 1), (Strings{"error 11"}));
  AddFive();
  EXPECT_EQ(Select32(kSelectClientType, 0x10), (Strings{"error 11"}));
}

TEST_F(SelectorsTest, ListsHoldWholeRecords) {
  CLIENTTABLEREC rec = Client("{x}", 9);
  rec.caInfo.dwClientType = CT_UPDATE_MANAGER;
  Insert(rec);
  CLIENTTABLEREC* list = nullptr;
  DWORD count = 0;
  DWORD type = CT_UPDATE_MANAGER;
  ASSERT_TRUE(DBGetClientsFor(kSelectClientType, &type, 4, 0, &list, &count, &err_)) << err_;
  ASSERT_EQ(count, 1u);
  EXPECT_TRUE(SameBytes(list, &rec, sizeof(rec)));
  EXPECT_TRUE(DBFreeClientTableRecords(list));
}

TEST_F(SelectorsTest, SelectorsFollowLaterWrites) {
  AddFive();
  CAINFO ca;
  ASSERT_TRUE(DBGetClientInfo("{b}", &ca, &err_));
  // Setting bit 0x2 makes {b} connected, and the next line moves it from group 5 to 7. Starting
  // from the stored sub-record keeps its GUID, which must equal the key. In both lists {b} comes
  // before {c}, because a write does not change a client's place.
  ca.dwStatus |= 0x2;
  ca.wGroupID = 7;
  ASSERT_TRUE(DBSetClientInfo("{b}", &ca, &err_)) << err_;
  WORD group7 = 7;
  EXPECT_EQ(Select32(kSelectConnectionState, 1), (Strings{"{a}", "{b}", "{c}"}));
  EXPECT_EQ(Select(kSelectGroup, &group7, 2), (Strings{"{b}", "{c}", "{e}"}));
  AVINFO av;
  ASSERT_TRUE(DBGetAVInfo("{e}", &av, &err_));
  av.dwAVFlagsA = 0x441;
  ASSERT_TRUE(DBSetAVInfo("{e}", &av, &err_));
  EXPECT_EQ(Select32(kSelectOfflineTask, 0x441, 1), (Strings{"{a}", "{c}", "{e}"}));
}

TEST_F(SelectorsTest, ClientInfoListsCarryTheListFields) {
  AddFive();
  void* info = nullptr;
  DWORD count = 0;
  WORD group = 7;
  ASSERT_TRUE(DBGetClientsInfoFor(kSelectGroup, &group, 2, &info, &count, &err_)) << err_;
  ASSERT_EQ(count, 2u);
  const CLIENTINFO* entries = static_cast<const CLIENTINFO*>(info);
  EXPECT_STREQ(entries[0].szClientGUID, "{c}");
  EXPECT_EQ(Text(entries[0].wszComputerName), "PC-{c}");
  EXPECT_EQ(Text(entries[1].wszOSVersion), "Windows 10");
  EXPECT_EQ(Val(entries[1].dwStatus), 0x8u);
  EXPECT_EQ(Val(entries[1].wGroupID), 7);
  // A client-info list is no record list.
  EXPECT_FALSE(DBFreeClientTableRecords(static_cast<CLIENTTABLEREC*>(info)));
  // This succeeds only if the refused call above left the list alone.
  EXPECT_TRUE(DBFreeClientInfo(info));

  DWORD mask = 0x441;
  // This call takes no flag and selects as flag 1 does: {a} and {c} hold every bit of 0x441. The
  // opposite choice would count three.
  ASSERT_TRUE(DBGetClientsInfoFor(kSelectOfflineTask, &mask, 4, &info, &count, &err_));
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(DBFreeClientInfo(info));
  EXPECT_FALSE(DBGetClientsInfoFor(7, &mask, 4, &info, &count, &err_));
  EXPECT_EQ(err_, kDbErrorInvalidArgument);
  EXPECT_EQ(info, nullptr);
}

TEST_F(SelectorsTest, ListsAreGivenBackOnce) {
  AddFive();
  CLIENTTABLEREC* list = nullptr;
  DWORD count = 0;
  DWORD value = 2;
  ASSERT_TRUE(DBGetClientsFor(kSelectConnectionState, &value, 4, 0, &list, &count, &err_));
  EXPECT_TRUE(DBFreeClientTableRecords(list));
  EXPECT_FALSE(DBFreeClientTableRecords(list));  // a second time: refused
  CLIENTTABLEREC own;
  // The record lives on the stack, so the library must recognize its own lists by address before
  // it releases anything.
  EXPECT_FALSE(DBFreeClientTableRecords(&own));  // not one of ours
  EXPECT_TRUE(DBFreeClientTableRecords(nullptr));
}

TEST_F(SelectorsTest, RangesArePositionsInInsertionOrderBothEndsIncluded) {
  AddFive();
  // Positions count from 0, so 1 to 3 skips {a} and includes {d}. Below, an end past the table is
  // cut to the last client, a start past it gives an empty success, and only a first position
  // above the last is an error.
  EXPECT_EQ(Range(1, 3), (Strings{"{b}", "{c}", "{d}"}));
  EXPECT_EQ(Range(4, 4), (Strings{"{e}"}));
  EXPECT_EQ(Range(3, 100), (Strings{"{d}", "{e}"}));
  EXPECT_EQ(Range(0, 0xFFFFFFFF).size(), 5u);
  EXPECT_EQ(Range(5, 9), Strings{});
  EXPECT_EQ(Range(3, 2), (Strings{"error 12"}));
  // Positions close up after a delete; an update keeps its place.
  ASSERT_TRUE(DBDeleteClientRecord("{b}", &err_));
  CLIENTTABLEREC rec = Client("{a}", 50);
  ASSERT_TRUE(DBUpdateClientRecord("{a}", &rec, 0, &err_));
  // With {b} gone, {c} moves from position 2 to 1, while the rewritten {a} stays at 0.
  EXPECT_EQ(Range(0, 1), (Strings{"{a}", "{c}"}));
}

TEST_F(SelectorsTest, AnEmptyTableIsAnEmptySnapshot) {
  // What inactive-client removal asks for with a count of 0.
  EXPECT_EQ(Range(0, 0xFFFFFFFF), Strings{});
}

class DashboardTest : public ClientDbTest {
 protected:
  DashboardTest() {
    // The text is copied into savedTz_ before setenv runs, since the pointer from getenv may not
    // survive a change of the variable. hadTz_ keeps an unset TZ apart from an empty one, so the
    // destructor can restore either.
    const char* tz = std::getenv("TZ");
    if (tz != nullptr) savedTz_ = tz;
    hadTz_ = tz != nullptr;
    // A zone 9 hours east without daylight saving time.
    setenv("TZ", "JST-9", 1);
    // The C library keeps its zone data until tzset reads TZ again; the destructor needs the same
    // call after restoring the variable.
    tzset();
  }
  ~DashboardTest() override {
    if (hadTz_) {
      setenv("TZ", savedTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // The local time `minutes` ago.
  static CLIENTTIME MinutesAgo(int64_t minutes) {
    // Adding the nine hours first and splitting with gmtime_r gives the local time of the
    // fixture's zone without using the C library's own zone conversion. The 9 must match the TZ
    // value set in the constructor. tm counts years from 1900 and months from 0, hence the two
    // corrections below.
    time_t t = std::time(nullptr) + 9 * 3600 - minutes * 60;
    struct tm tm;
    gmtime_r(&t, &tm);
    CLIENTTIME ct{};
    ct.st.wYear = static_cast<WORD>(tm.tm_year + 1900);
    ct.st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
    ct.st.wDay = static_cast<WORD>(tm.tm_mday);
    ct.st.wHour = static_cast<WORD>(tm.tm_hour);
    ct.st.wMinute = static_cast<WORD>(tm.tm_min);
    ct.st.wSecond = static_cast<WORD>(tm.tm_sec);
    return ct;
  }

  void Add(const char* guid, DWORD status, int64_t minutesAgo, BOOLEAN flag) {
    CLIENTTABLEREC rec = Client(guid);
    rec.caInfo.dwStatus = status;
    rec.caInfo.stLastConnection = minutesAgo < 0 ? CLIENTTIME{} : MinutesAgo(minutesAgo);
    Insert(rec);
    // Inserting takes no flag, so a set flag needs a second write of the same record.
    if (flag) {
      ASSERT_TRUE(DBUpdateClientRecord(guid, &rec, flag, &err_)) << err_;
    }
  }

  std::string savedTz_;
  bool hadTz_ = false;
};

TEST_F(DashboardTest, SevenCountsForAThreshold) {
  // Attention follows the stored dwStatus (0x4 or 0x8), not the update's
  // flag: roster's add path updates with the flag false whatever the status.
  Add("{connected-recent}", 0x2, 10, 0);
  Add("{at-threshold}", 0x0, 24 * 60 + 59, 1);  // 24 whole hours: not inactive
  Add("{past-threshold}", 0x4, 25 * 60 + 1, 0);
  Add("{long-gone}", 0x8, 1000 * 60, 1);
  Add("{never}", 0xA, -1, 0);  // all-zero time: no age
  Add("{future}", 0x0, -120, 0);
  DWORD counts[kDashboardCountCount] = {};
  ASSERT_TRUE(DBGetClientCountForDashbord(counts, 24, &err_)) << err_;
  EXPECT_EQ(counts[kDashboardTotal], 6u);
  // {connected-recent} and {never} count: 0xA is 0x8 plus 0x2, so a client can be connected and
  // need attention at once.
  EXPECT_EQ(counts[kDashboardConnected], 2u);
  EXPECT_EQ(counts[kDashboardDisconnected], 4u);
  EXPECT_EQ(counts[kDashboardUpToDate], 0u);
  EXPECT_EQ(counts[kDashboardOutdated], 0u);
  // Ages are cut to whole hours and must exceed the threshold. 25 hours 1 minute gives 25, above
  // 24, and {long-gone} gives 1000; 24 hours 59 minutes gives 24 and stays out. That age leaves a
  // minute for the test to run before it would turn into 25.
  EXPECT_EQ(counts[kDashboardInactive], 2u);
  // {past-threshold}, {long-gone} and {never} have 0x4 or 0x8. {at-threshold} was updated with the
  // flag set but has status 0, so it is not counted.
  EXPECT_EQ(counts[kDashboardAttention], 3u);

  ASSERT_TRUE(DBGetClientCountForDashbord(counts, 0, &err_));
  EXPECT_EQ(counts[kDashboardInactive], 3u);  // the 10-minute one is 0 whole hours old

  // The add path's update and a sub-record write move the count too.
  CLIENTTABLEREC rec = Client("{future}");
  rec.caInfo.dwStatus = 0x8;
  ASSERT_TRUE(DBUpdateClientRecord("{future}", &rec, 0, &err_)) << err_;
  ASSERT_TRUE(DBGetClientCountForDashbord(counts, 24, &err_));
  EXPECT_EQ(counts[kDashboardAttention], 4u);
  CAINFO ca;
  ASSERT_TRUE(DBGetClientInfo("{long-gone}", &ca, &err_));
  ca.dwStatus = 0;
  // Clearing 0x8 takes {long-gone} out again, so the count falls from 4 to 3.
  ASSERT_TRUE(DBSetClientInfo("{long-gone}", &ca, &err_)) << err_;
  ASSERT_TRUE(DBGetClientCountForDashbord(counts, 24, &err_));
  EXPECT_EQ(counts[kDashboardAttention], 3u);
}

TEST_F(DashboardTest, EmptyDatabaseCountsZero) {
  DWORD counts[kDashboardCountCount];
  // Filling with 0xFF shows that the call writes every count itself, even when there is nothing to
  // count.
  std::memset(counts, 0xFF, sizeof(counts));
  ASSERT_TRUE(DBGetClientCountForDashbord(counts, 24, &err_)) << err_;
  for (DWORD c : counts) EXPECT_EQ(c, 0u);
}

// Lists of several MiB reuse the memory of lists given back before them:
// each holds exactly its own records, byte for byte, also while an earlier
// one is still held.
TEST_F(SelectorsTest, LargeListsOneAfterAnotherHoldTheirOwnRecords) {
  // Keep this a multiple of 3. Every third client is connected, 500 of 1500, and expectOwn works
  // out the same number as kClients / step.
  constexpr DWORD kClients = 1500;  // about 9 MiB of records
  std::vector<CLIENTTABLEREC> recs;
  char guid[32];
  for (DWORD i = 0; i < kClients; ++i) {
    std::snprintf(guid, sizeof(guid), "{%06u}", i);
    recs.push_back(Client(guid, i + 1));
    recs.back().caInfo.dwStatus = i % 3 == 0 ? 0x2 : 0x0;
  }
  ASSERT_TRUE(DBInsertClientRecords(recs.data(), kClients, &err_)) << err_;
  // Entry i of a list must equal source record i * step: step 1 for the whole table, step 3 for
  // the connected clients at positions 0, 3, 6 and so on.
  auto expectOwn = [&](const CLIENTTABLEREC* list, DWORD count, DWORD step) {
    ASSERT_EQ(count, kClients / step);
    for (DWORD i = 0; i < count; ++i) {
      ASSERT_TRUE(SameBytes(&list[i], &recs[i * step], sizeof(CLIENTTABLEREC))) << i;
    }
  };
  CLIENTTABLEREC* all = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(DBGetClientRecordRange(0, kClients - 1, &all, &count, &err_)) << err_;
  expectOwn(all, count, 1);
  // Giving the full list back first leaves memory that the lists in the loop can reuse.
  ASSERT_TRUE(DBFreeClientTableRecords(all));
  for (int round = 0; round < 2; ++round) {
    CLIENTTABLEREC* connected = nullptr;
    DWORD value = 1;
    ASSERT_TRUE(DBGetClientsFor(kSelectConnectionState, &value, 4, 0, &connected, &count, &err_));
    expectOwn(connected, count, 3);
    CLIENTTABLEREC* again = nullptr;
    DWORD againCount = 0;
    ASSERT_TRUE(DBGetClientRecordRange(0, kClients - 1, &again, &againCount, &err_)) << err_;
    expectOwn(again, againCount, 1);
    // The connected list is checked again after the larger one was filled, which would reveal two
    // held lists sharing memory.
    expectOwn(connected, kClients / 3, 3);
    ASSERT_TRUE(DBFreeClientTableRecords(again));
    ASSERT_TRUE(DBFreeClientTableRecords(connected));
  }
}

}  // namespace
}  // namespace clientdb_test
