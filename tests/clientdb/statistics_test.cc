// The per-OS statistics against a recount of the stored records, through
// every call that writes clients (the merge of libroster among them), and
// texts that differ only in unpaired surrogates.
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <tuple>

#include "roster/roster.h"
#include "tests/clientdb/clientdb_fixture.h"

namespace clientdb_test {
namespace {

struct Figures {
  DWORD clients = 0, connected = 0, isProtected = 0, flagged = 0;
  bool operator==(const Figures& o) const {
    return std::tie(clients, connected, isProtected, flagged) ==
           std::tie(o.clients, o.connected, o.isProtected, o.flagged);
  }
};
using Table = std::map<std::u16string, Figures>;

std::u16string Units(const void* field) {
  WCHAR copy[CLIENT_NAME_CCH];
  std::memcpy(copy, field, sizeof(copy));
  size_t n = 0;
  while (n < CLIENT_NAME_CCH && copy[n] != 0) ++n;
  return std::u16string(copy, n);
}

std::string Show(const Table& table) {
  std::string out;
  for (const auto& [os, f] : table) {
    out += roster_test::Utf8(os) + "(" + std::to_string(os.size()) +
           "):" + std::to_string(f.clients) + "/" + std::to_string(f.connected) + "/" +
           std::to_string(f.isProtected) + "/" + std::to_string(f.flagged) + " ";
  }
  return out;
}

class StatisticsTest : public ClientDbTest {
 protected:
  // What the library hands out, by OS text; every time stamp recent.
  Table Stored() {
    Table out;
    void* data = nullptr;
    if (!DBGetOrvStatisticsData(&data, &err_)) {
      EXPECT_EQ(err_, kDbErrorNoRecord);
      return out;
    }
    const ORVSTATISTICSDATA* stats = static_cast<const ORVSTATISTICSDATA*>(data);
    // time() may run a tick behind the clock SQLite stamps with.
    const int64_t now = std::time(nullptr) + 1;
    for (DWORD i = 0; i < stats->dwEntryCount; ++i) {
      const ORVSTATENTRY& e = stats->aEntry[i];
      EXPECT_LE(static_cast<int64_t>(e.qwRefreshTime), now);
      EXPECT_GT(static_cast<int64_t>(e.qwRefreshTime), now - 60);
      EXPECT_FALSE(out.count(Units(e.wszOSVersion))) << "twice: " << Text(e.wszOSVersion);
      out[Units(e.wszOSVersion)] = {e.dwClientCount, e.dwConnectedCount, e.dwProtectedCount,
                                    e.dwFlaggedCount};
    }
    EXPECT_TRUE(DBFreeOrvStatisticsData(data, 0, &err_));
    return out;
  }

  // Counted from the stored records' own bytes.
  Table Recount() {
    Table out;
    CLIENTTABLEREC* list = nullptr;
    DWORD count = 0;
    EXPECT_TRUE(DBGetClientRecordRange(0, 0xFFFFFFFF, &list, &count, &err_)) << err_;
    for (DWORD i = 0; i < count; ++i) {
      Figures& f = out[Units(list[i].osInfo.wszOSVersion)];
      ++f.clients;
      f.connected += (list[i].caInfo.dwStatus & 0x2) != 0;
      f.isProtected += (list[i].avInfo.wAVFlags & 0x1) != 0;
      f.flagged += (list[i].caInfo.dwStatus & 0x8) != 0;
    }
    DBFreeClientTableRecords(list);
    return out;
  }

  static CLIENTTABLEREC With(const std::string& guid, const std::u16string& os, DWORD status,
                             WORD avFlags) {
    alignas(8) CLIENTTABLEREC rec = Client(guid);
    std::memset(rec.osInfo.wszOSVersion, 0, sizeof(rec.osInfo.wszOSVersion));
    std::memcpy(rec.osInfo.wszOSVersion, os.data(), os.size() * sizeof(WCHAR));
    rec.caInfo.dwStatus = status;
    rec.avInfo.wAVFlags = avFlags;
    return rec;
  }
};

TEST_F(StatisticsTest, FiguresFollowTheRecordsWithoutARefresh) {
  EXPECT_TRUE(Stored().empty());
  Insert(With("{a}", u"Windows 10", 0x2, 1));
  Insert(With("{b}", u"Windows 10", 0x8, 0));
  Insert(With("{c}", u"Windows 10", 0xA, 1));
  Insert(With("{d}", u"Windows 11", 0x0, 0));
  EXPECT_EQ(Stored(), (Table{{u"Windows 10", {3, 2, 2, 2}}, {u"Windows 11", {1, 0, 0, 0}}}));

  // A client changes its OS: it is counted under the new one only.
  alignas(8) OSINFO os;
  ASSERT_TRUE(DBGetOSInfo("{c}", &os, &err_));
  roster_test::SetName(os.wszOSVersion, "Windows 11");
  ASSERT_TRUE(DBSetOSInfo("{c}", &os, &err_));
  EXPECT_EQ(Stored(), (Table{{u"Windows 10", {2, 1, 1, 1}}, {u"Windows 11", {2, 1, 1, 1}}}));

  // Deleted clients are gone from the figures; an OS without clients leaves.
  ASSERT_TRUE(DBDeleteClientRecord("{d}", &err_));
  ASSERT_TRUE(DBDeleteClientRecord("{c}", &err_));
  EXPECT_EQ(Stored(), (Table{{u"Windows 10", {2, 1, 1, 1}}}));

  // A refresh changes no figure, and one of an OS without clients is no error.
  std::u16string gone = u"Windows 11";
  ASSERT_TRUE(DBAddOrvStatisticsData(gone.c_str(), &err_)) << err_;
  std::u16string kept = u"Windows 10";
  ASSERT_TRUE(DBAddOrvStatisticsData(kept.c_str(), &err_)) << err_;
  EXPECT_EQ(Stored(), (Table{{u"Windows 10", {2, 1, 1, 1}}}));
}

TEST_F(StatisticsTest, OsTextIsBoundVerbatim) {
  const std::u16string hostile = u"NT'); DELETE FROM os_stats; --";
  Insert(With("{a}", hostile, 0, 0));
  ASSERT_TRUE(DBAddOrvStatisticsData(hostile.c_str(), &err_));
  EXPECT_EQ(Stored(), (Table{{hostile, {1, 0, 0, 0}}}));
}

TEST_F(StatisticsTest, StatisticsDataIsGivenBackOnce) {
  Insert(With("{a}", u"X", 0, 0));
  void* data = nullptr;
  ASSERT_TRUE(DBGetOrvStatisticsData(&data, &err_));
  ASSERT_TRUE(DBFreeOrvStatisticsData(data, 0, &err_));
  err_ = 0;
  EXPECT_FALSE(DBFreeOrvStatisticsData(data, 0, &err_));
  EXPECT_EQ(err_, kDbErrorInvalidArgument);
}

// U+10078 as a pair, and the same lead surrogate followed by 'x', whose low
// ten bits are those of the pair's trail: a conversion that does not check
// the trail reads both as U+10078.
const std::u16string kPaired = u"OS \xD800\xDC78";
const std::u16string kUnpaired = u"OS \xD800x";

TEST_F(StatisticsTest, TextsThatDifferOnlyInAnUnpairedSurrogateAreTwoTexts) {
  Insert(With("{a}", kPaired, 0x2, 0));
  Insert(With("{b}", kUnpaired, 0, 0));
  Insert(With("{c}", u"OS \xDC00", 0, 0));
  Insert(With("{d}", u"OS \xDBFF", 0, 0));
  EXPECT_EQ(Stored(), (Table{{kPaired, {1, 1, 0, 0}},
                             {kUnpaired, {1, 0, 0, 0}},
                             {u"OS \xDC00", {1, 0, 0, 0}},
                             {u"OS \xDBFF", {1, 0, 0, 0}}}))
      << Show(Stored());
}

TEST_F(StatisticsTest, ComputerAndDomainNamesCompareAsUnits) {
  alignas(8) CLIENTTABLEREC rec = Client("{a}");
  std::memset(rec.caInfo.wszComputerName, 0, sizeof(rec.caInfo.wszComputerName));
  std::memcpy(rec.caInfo.wszComputerName, kPaired.data(), kPaired.size() * sizeof(WCHAR));
  Insert(rec);
  EXPECT_TRUE(DBIsClientExistInDomain(kPaired.c_str(), u"workgroup", &err_)) << err_;
  err_ = 0;
  EXPECT_FALSE(DBIsClientExistInDomain(kUnpaired.c_str(), u"WORKGROUP", &err_));
  EXPECT_EQ(err_, kDbErrorNoRecord);
  EXPECT_FALSE(DBIsClientExistInDomain(kPaired.c_str(), u"WORKGROUP\xD800", &err_));
}

// Every call that writes clients, at random, with merges through libroster;
// after each step the figures are those of a recount.
TEST_F(StatisticsTest, FiguresEqualARecountAfterEveryKindOfWrite) {
  const std::u16string kOs[] = {u"Windows 10", u"Windows 11", kPaired, kUnpaired, u"OS \xDC00"};
  std::mt19937 rng(9);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  auto guid = [&](size_t i) { return "{s-" + std::to_string(i) + "}"; };
  auto random = [&](size_t i) {
    return With(guid(i), kOs[pick(5)], static_cast<DWORD>(rng() & 0xF), static_cast<WORD>(rng()));
  };
  constexpr size_t kGuids = 12;
  for (int step = 0; step < 400; ++step) {
    const size_t i = pick(kGuids);
    const std::string g = guid(i);
    alignas(8) CLIENTTABLEREC rec = random(i);
    DWORD err = 0;
    switch (pick(10)) {
      case 0:
        DBInsertClientRecord(&rec, &err);
        break;
      case 1: {
        CLIENTTABLEREC two[2] = {rec, random(i + kGuids)};
        DBInsertClientRecords(two, 2, &err);
        break;
      }
      case 2:
        DBUpdateClientRecord(g.c_str(), &rec, 0, &err);
        break;
      case 3:
        DBSetOSInfo(g.c_str(), &rec.osInfo, &err);
        break;
      case 4:
        DBSetClientInfoEx(g.c_str(), &rec.caInfo, 7, &err);
        break;
      case 5:
        DBSetAVInfo(g.c_str(), &rec.avInfo, &err);
        break;
      case 6: {
        DWORD status = rec.caInfo.dwStatus;
        DBSetClientDataByColumn(reinterpret_cast<DBARG>(g.c_str()),
                                reinterpret_cast<DBARG>("Status"), reinterpret_cast<DBARG>(&status),
                                &err);
        break;
      }
      case 7:
        DBDeleteClientRecord(g.c_str(), &err);
        if (pick(20) == 0) DBDeleteAllClientRecords(&err);
        break;
      case 8: {
        // The replication side's record replaces the ordinary one.
        RpDBAddClientTableRecByGUID(&rec, &err);
        RPGUIDLIST list;
        std::memset(&list, 0, sizeof(list));
        const char* guids[] = {rec.caInfo.szClientGUID};
        list.dwCount = 1;
        list.ppszGuids = guids;
        RpDBMoveClientTableRecByGUIDs(&list, &err);
        break;
      }
      default: {
        // A report merged into the stored record: the merge writes back
        // and refreshes the figures of the old and the new OS.
        alignas(8) CLIENTTABLEREC before = random(i);
        MergeAndUpdateClientRecordEx(g.c_str(), &before, &rec, 0, &err);
        break;
      }
    }
    ASSERT_EQ(Stored(), Recount())
        << "step " << step << ": " << Show(Stored()) << "| " << Show(Recount());
  }
}

}  // namespace
}  // namespace clientdb_test
