// The summaries through libroster.so, libclientdb.so and libupdinfo.so in a
// fresh console root: a database seeded with connected and disconnected,
// protected, unprotected and outdated clients, the console server and the
// update manager.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "outside/clientdb.h"
#include "roster/roster.h"
#include "tests/doubles/trace_capture.h"
#include "tests/summary/summary_fixture.h"

// The structures are packed: members are read as values (unary +), never
// bound to a reference.
namespace {

using namespace summary_test;
using roster_test::Traces;

// Seeds nine clients into a database under a temporary console root and checks the summaries
// against counts worked out from that table. SetUp turns the rows into records with Client() and
// inserts them in one call, and the tests then refer to clients by their position in the table.
// Reordering or adding rows therefore changes expected counts, addresses and GUIDs together. A
// summary that holds a disconnected list has to be released by the test that asked for it.
constexpr DWORD kConnected = 0x2;
constexpr DWORD kThreshold = 24;

// One client to seed. A false product makes it unprotected, which keeps it out of the update
// counts, and ago is in seconds before now.
struct Seeded {
  const char* guid;
  DWORD type;
  DWORD status;
  bool product;
  int64_t ago;
};

// Threshold 24 hours.
const Seeded kClients[] = {
    {"{00000000-0000-4000-8000-000000000000}", CT_CONSOLE_SERVER | CT_AV_CLIENT, kConnected, true,
     500 * kHour},  // its own stamp; the server date decides when there is one
    {"{00000000-0000-4000-8000-000000000001}", CT_UPDATE_MANAGER, kConnected | 0x1, true, kHour},
    {"{00000000-0000-4000-8000-000000000002}", CT_AV_CLIENT, kConnected, true, 2 * kHour},
    {"{00000000-0000-4000-8000-000000000003}", CT_AV_CLIENT, 0, true, 24 * kHour + 59 * kMinute},
    {"{00000000-0000-4000-8000-000000000004}", CT_AV_CLIENT, kConnected, true, 30 * kHour},
    {"{00000000-0000-4000-8000-000000000005}", CT_AV_CLIENT, 0, true, 100 * kHour},
    {"{00000000-0000-4000-8000-000000000006}", CT_AV_CLIENT, kConnected, true, 186 * kHour},
    {"{00000000-0000-4000-8000-000000000007}", CT_AV_CLIENT, 0, true, 400 * kHour},
    {"{00000000-0000-4000-8000-000000000008}", CT_AV_CLIENT, kConnected, false, 400 * kHour},
};

// The zone and the console root are members, so both are in place before SetUp computes local time
// stamps and opens the database. They are undone after each test.
class SummaryClientDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<CLIENTTABLEREC> recs;
    // The seed also sets the address, 0x0A000000 plus the seed. Counting starts at 1, so
    // kClients[3] gets 0x0A000004.
    uint32_t seed = 1;
    for (const Seeded& c : kClients) {
      recs.push_back(Client(c.guid, c.type, c.status, c.product, c.ago, seed++));
    }
    DWORD error = 0;
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
    // half-seeded database.
    ASSERT_EQ(DBInsertClientRecords(recs.data(), static_cast<DWORD>(recs.size()), &error), 1)
        << error;
    Traces::Clear();
  }

  // The threshold is 24 hours. The caller owns the returned list and must pass the summary to
  // ReleaseClientTableSummary.
  CLIENTTABLESUMMARY Summary() {
    CLIENTTABLESUMMARY s{};
    EXPECT_EQ(GetClientTableSummary(&s, kThreshold), 1);
    return s;
  }

  ZoneGuard zone_{"EST5EDT,M3.2.0,M11.1.0"};
  roster_test::TempConsoleRoot root_;
};

// Copies the GUIDs in list order, so the result stays usable after the summary has been released.
std::vector<std::string> DisconnectedGuids(const CLIENTTABLESUMMARY& s) {
  std::vector<std::string> guids;
  for (const DISCONNECTEDCLIENTINFO* n = s.pDisconnectedList; n != nullptr; n = n->pNext) {
    guids.push_back(n->szClientGUID);
  }
  return guids;
}

TEST_F(SummaryClientDbTest, CountsAndTheDisconnectedList) {
  CLIENTTABLESUMMARY s = Summary();
  EXPECT_EQ(+s.dwTotalClients, 9u);
  EXPECT_EQ(+s.dwConnectedClients, 6u);
  EXPECT_EQ(+s.dwDisconnectedClients, 3u);
  // 2 h, 24 h 59 min; 30 h is in no count; 100 h; 186 h; the server's 500 h
  // and 400 h.
  EXPECT_EQ(+s.dwUpToDateClients, 2u);
  // Only the 100 h client. The lower bound of a range belongs to it: 186 h is counted in the next
  // one. The 30 h client is past the threshold of 24 but short of 72.
  EXPECT_EQ(+s.dwOutdated72To186, 1u);
  EXPECT_EQ(+s.dwOutdated186To360, 1u);
  EXPECT_EQ(+s.dwOutdated360Plus, 2u);
  EXPECT_EQ(DisconnectedGuids(s),
            (std::vector<std::string>{kClients[3].guid, kClients[5].guid, kClients[7].guid}));
  EXPECT_EQ(+s.pDisconnectedList->dwIPAddress, 0x0A000004u);
  EXPECT_EQ(roster_test::Utf8(s.pDisconnectedList->wszComputerName),
            std::string("pc-") + kClients[3].guid);
  EXPECT_EQ(ReleaseClientTableSummary(&s), 1);
}

// The server's own stamp is 500 h old, but the date file says 1 h. It moves from the oldest range
// to the up-to-date clients: 2 becomes 3, and 2 becomes 1.
TEST_F(SummaryClientDbTest, TheServersUpdateDateJudgesItsRecord) {
  WriteServerDate(root_, kHour);
  CLIENTTABLESUMMARY s = Summary();
  EXPECT_EQ(+s.dwUpToDateClients, 3u);
  EXPECT_EQ(+s.dwOutdated360Plus, 1u);
  ReleaseClientTableSummary(&s);

  // Announced but unreadable: the server's record counts nowhere.
  WriteServerDateText(root_, "UpdateDate=2025-02-30 10:00:00\n");
  s = Summary();
  EXPECT_EQ(+s.dwUpToDateClients, 2u);
  // The clients at 100 h, 186 h and 400 h, one in each range. The server is missing from these and
  // from the up-to-date count.
  EXPECT_EQ(+s.dwOutdated72To186 + s.dwOutdated186To360 + s.dwOutdated360Plus, 3u);
  EXPECT_EQ(+s.dwOutdated360Plus, 1u);
  ReleaseClientTableSummary(&s);
}

// Turns the three disconnected clients into connected ones by reading each record, adding the
// status bit and writing it back, which keeps their other fields.
TEST_F(SummaryClientDbTest, NoDisconnectedClientIsAnEmptyList) {
  DWORD error = 0;
  for (int i : {3, 5, 7}) {
    CAINFO agent{};
    ASSERT_EQ(DBGetClientInfo(kClients[i].guid, &agent, &error), 1);
    agent.dwStatus |= kConnected;
    ASSERT_EQ(DBSetClientInfo(kClients[i].guid, &agent, &error), 1);
  }
  CLIENTTABLESUMMARY s = Summary();
  EXPECT_EQ(+s.dwConnectedClients, 9u);
  EXPECT_EQ(+s.dwDisconnectedClients, 0u);
  EXPECT_EQ(+s.pDisconnectedList, nullptr);
  // With nobody disconnected, neither the "found" line nor the list builder's entry line is
  // traced.
  EXPECT_EQ(Traces::Lines(), (std::vector<std::string>{"2:Entry", "2:Exit"}));
  EXPECT_EQ(ReleaseClientTableSummary(&s), 1);
}

TEST_F(SummaryClientDbTest, ExCountsEveryProtectedClient) {
  CLIENTTABLESUMMARYEX s{};
  DWORD error = 0;
  ASSERT_EQ(GetClientTableSummaryEx(&s, kThreshold, &error), 1);
  EXPECT_EQ(+s.dwDashboardA, 9u);
  EXPECT_EQ(+s.dwDashboardB, 6u);
  EXPECT_EQ(+s.dwDashboardC, 3u);
  // The seven protected clients of type 1, the console server among them.
  EXPECT_EQ(+s.dwUpToDateClients, 2u);
  // The clients at 30 h, 100 h, 186 h, 400 h and 500 h. Unlike the plain summary, this one has no
  // gap above the threshold, so 30 h counts as outdated.
  EXPECT_EQ(+s.dwOutdatedClients, 5u);
}

TEST_F(SummaryClientDbTest, TheConsoleServerAndTheUpdateManager) {
  CLIENTVERSION version{};
  CLIENTTIME lastUpdate{};
  WORD word = 0;
  ASSERT_EQ(GetAdminScannerVerInfo(&version, &lastUpdate, &word), 1);
  AVINFO server{};
  DWORD error = 0;
  ASSERT_EQ(DBGetAVInfo(kClients[0].guid, &server, &error), 1);
  EXPECT_EQ(std::memcmp(&version, &server.verProduct, sizeof(version)), 0);
  EXPECT_EQ(std::memcmp(&lastUpdate, &server.stLastUpdate, sizeof(lastUpdate)), 0);
  // The extra word repeats the third part of the product version.
  EXPECT_EQ(word, +server.verProduct.wPart[2]);

  DWORD ip = 0;
  BYTE flag = 0;
  WCHAR name[CLIENT_NAME_CCH];
  const DWORD capacity = CLIENT_NAME_CCH;
  char guid[CLIENT_GUID_CB];
  ASSERT_EQ(GetUpdateManagerInfo(&ip, &flag, name, &capacity, guid, 0), 1);
  // The update manager is the second row, so its seed is 2.
  EXPECT_EQ(ip, 0x0A000002u);
  // Its status is 0x3, and the flag reports bit 0x1 of it.
  EXPECT_EQ(flag, 1);
  EXPECT_STREQ(guid, kClients[1].guid);
  EXPECT_EQ(roster_test::Utf8(name), std::string("pc-") + kClients[1].guid);
}

}  // namespace
