// The summaries and the two record lookups against the client database
// double: what they count, the calls they make in order, what each failure
// traces, and that a failure leaves the caller's structure as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/port.h"
#include "roster/roster.h"
#include "summary/link_list.h"
#include "tests/doubles/clientdb_double.h"
#include "tests/doubles/trace_capture.h"
#include "tests/summary/summary_fixture.h"

// The structures are packed: members are read as values (unary +), never
// bound to a reference.
namespace {

using namespace summary_test;
using roster_test::Db;
using roster_test::Traces;
using Lines = std::vector<std::string>;
using Names = std::vector<std::string>;

// Drives the summaries and lookups with a database double whose answers and failures are scripted,
// so that results, trace lines and call order can be compared exactly. Most tests put clients into
// the double, optionally arm a failure with FailNext or an allocation fault, call one function and
// then read the logs. Output structures are often filled with 0xAB beforehand, which shows both
// members that were not written and writes that should not have happened. The fixture checks after
// each test that the record lists borrowed from the double were given back.
constexpr DWORD kConnectedStatus = 0x2;
constexpr DWORD kDisconnectedStatus = 0x0;

// Gives the whole object as bytes, so that a comparison covers all of it and a failure prints the
// differing bytes.
template <class T>
std::vector<uint8_t> BytesOf(const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  return std::vector<uint8_t>(p, p + sizeof(T));
}

// An object with a recognisable pattern in all its bytes. It is written with memset, so T has to
// be a plain structure.
template <class T>
T Filled(uint8_t byte) {
  T value;
  std::memset(static_cast<void*>(&value), byte, sizeof(T));
  return value;
}

// Collects the nodes in list order without copying them; the pointers are valid until the summary
// is released.
std::vector<DISCONNECTEDCLIENTINFO*> Nodes(const CLIENTTABLESUMMARY& s) {
  std::vector<DISCONNECTEDCLIENTINFO*> nodes;
  for (DISCONNECTEDCLIENTINFO* n = s.pDisconnectedList; n != nullptr; n = n->pNext) {
    nodes.push_back(n);
  }
  return nodes;
}

// Copies the name out of the packed node into an aligned array before it is read as text. The
// offset 4 is written out here, so a change to the node's layout has to be followed in this
// function.
std::string NodeName(const DISCONNECTEDCLIENTINFO* n) {
  WCHAR name[CLIENT_NAME_CCH];
  std::memcpy(name, reinterpret_cast<const uint8_t*>(n) + 4, sizeof(name));
  return roster_test::Utf8(name);
}

// Starts each test with an empty double and cleared traces, in a zone with daylight saving time.
// The time zone is set before the test body computes its stamps with StampAgo.
class SummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Db().Reset();
    Traces::Clear();
  }
  void TearDown() override {
    // A list that was not freed, or a free of something that was not handed out, fails the test
    // even if its results were right.
    EXPECT_EQ(Db().OutstandingLists(), 0);
    EXPECT_EQ(Db().BadFrees(), 0);
    // A fault that was armed but not used up would otherwise hit an allocation in the next test.
    port::ClearFaults();
  }
  ZoneGuard zone_{"CET-1CEST,M3.5.0,M10.5.0/3"};
  roster_test::TempConsoleRoot root_;
};

// ---- GetClientTableSummary ----

TEST_F(SummaryTest, CountsEveryKindOfClientOnce) {
  // The rows sit on the edges of the ranges. Ages are cut to whole hours, so 48 h 59 min still
  // counts as 48 and meets the threshold, and a stamp in the future counts as up to date.
  struct Seeded {
    const char* guid;
    DWORD type;
    DWORD status;
    bool product;
    int64_t ago;
  };
  // Threshold 48 hours.
  const Seeded seeded[] = {
      {"up-to-date", CT_AV_CLIENT, kConnectedStatus, true, kHour},
      {"at-threshold", CT_AV_CLIENT, kConnectedStatus, true, 48 * kHour + 59 * kMinute},
      {"60h-in-no-range", CT_AV_CLIENT, kDisconnectedStatus, true, 60 * kHour},
      {"80h", CT_AV_CLIENT, kConnectedStatus, true, 80 * kHour},
      {"186h", CT_AV_CLIENT, kDisconnectedStatus, true, 186 * kHour},
      {"360h", CT_AV_CLIENT, kConnectedStatus, true, 360 * kHour},
      {"unprotected", CT_AV_CLIENT, kConnectedStatus, false, 400 * kHour},
      {"update-manager", CT_UPDATE_MANAGER, kDisconnectedStatus, true, 400 * kHour},
      {"future", CT_AV_CLIENT, kConnectedStatus, true, -kHour},
  };
  // Seeds follow the row order and set the addresses: the 186 h client is fifth and gets
  // 0x0A000005.
  uint32_t seed = 1;
  for (const Seeded& c : seeded) {
    Db().PutClient(Client(c.guid, c.type, c.status, c.product, c.ago, seed++));
  }

  CLIENTTABLESUMMARY s = Filled<CLIENTTABLESUMMARY>(0xAB);
  ASSERT_EQ(GetClientTableSummary(&s, 48), 1);
  EXPECT_EQ(+s.dwTotalClients, 9u);
  EXPECT_EQ(+s.dwConnectedClients, 6u);
  EXPECT_EQ(+s.dwUpToDateClients, 3u);  // 1 h, 48 h 59 min, the future
  // Only the 80 h client. The 60 h one is over the threshold of 48 but under 72, so it is in no
  // update count, though it does appear in the disconnected list.
  EXPECT_EQ(+s.dwOutdated72To186, 1u);
  EXPECT_EQ(+s.dwOutdated186To360, 1u);
  // Only the 360 h client, since the bound itself belongs to this range. The unprotected client
  // and the update manager are 400 h old and are not counted.
  EXPECT_EQ(+s.dwOutdated360Plus, 1u);
  // Connection is counted regardless of product or type, so the update manager is included: 6
  // connected and 3 disconnected make 9.
  EXPECT_EQ(+s.dwDisconnectedClients, 3u);
  const auto nodes = Nodes(s);
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_STREQ(nodes[0]->szClientGUID, "60h-in-no-range");
  EXPECT_STREQ(nodes[1]->szClientGUID, "186h");
  EXPECT_STREQ(nodes[2]->szClientGUID, "update-manager");
  EXPECT_EQ(NodeName(nodes[1]), "pc-186h");
  EXPECT_EQ(+nodes[1]->dwIPAddress, 0x0A000005u);
  // The list ends in a null pointer, which the loop in Nodes depends on.
  EXPECT_EQ(+nodes[2]->pNext, nullptr);

  // The third line is the list builder's own.
  EXPECT_EQ(Traces::Lines(),
            (Lines{"2:Entry", "1:Disconnected clients found", "2:Entry", "2:Exit"}));
  const auto lines = Traces::All();
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].function, i == 2 ? "AddDisconnectedClientInfo" : "GetClientTableSummary");
    EXPECT_EQ(lines[i].file, i == 2 ? "LinkList" : "roster");
  }
  // Each list is freed before the next query, so no more than one is held at a time.
  EXPECT_EQ(Db().CallNames(),
            (Names{"DBGetClientRecordCount", "DBGetClientsFor", "DBFreeClientTableRecords",
                   "DBGetClientsFor", "DBFreeClientTableRecords", "DBGetClientsFor",
                   "DBFreeClientTableRecords"}));
  // The queries ask for connected clients, disconnected clients and clients of type 1, in that
  // order. The double logs the criterion as the four bytes of a DWORD, lowest byte first.
  const auto queries = Db().CallsTo("DBGetClientsFor");
  const std::vector<std::pair<DWORD, std::vector<uint8_t>>> expected = {
      {1, {1, 0, 0, 0}}, {1, {2, 0, 0, 0}}, {2, {1, 0, 0, 0}}};
  ASSERT_EQ(queries.size(), expected.size());
  for (size_t i = 0; i < queries.size(); ++i) {
    EXPECT_EQ(queries[i].value, expected[i].first) << i;
    EXPECT_EQ(queries[i].data, expected[i].second) << i;
    EXPECT_FALSE(queries[i].flag);
  }
  EXPECT_EQ(ReleaseClientTableSummary(&s), 1);
}

// Both source fields are filled to the last unit without a terminator. The copy gives up the last
// unit for its own: 40 GUID bytes become 39 letters, and 260 name units become 259.
TEST_F(SummaryTest, NodesCopyTheirFieldsCutAndTerminated) {
  CLIENTTABLEREC rec = Client("g", CT_AV_CLIENT, kDisconnectedStatus, true, kHour);
  std::memset(rec.caInfo.szClientGUID, 'G', CLIENT_GUID_CB);  // no terminator
  for (int i = 0; i < CLIENT_NAME_CCH; ++i) rec.caInfo.wszComputerName[i] = u'n';
  Db().PutClient(rec);
  CLIENTTABLESUMMARY s{};
  ASSERT_EQ(GetClientTableSummary(&s, 24), 1);
  ASSERT_EQ(Nodes(s).size(), 1u);
  EXPECT_EQ(std::string(s.pDisconnectedList->szClientGUID), std::string(39, 'G'));
  EXPECT_EQ(NodeName(s.pDisconnectedList), std::string(259, 'n'));
  EXPECT_EQ(ReleaseClientTableSummary(&s), 1);
}

// Error 11 means that nothing matched, so the summary carries on with an empty list. The loop
// variable is also the number of calls to let through first, so 0, 1 and 2 hit the connected,
// disconnected and type queries in turn.
TEST_F(SummaryTest, NoMatchCountsAsAnEmptyListOnEveryQuery) {
  for (int query = 0; query < 3; ++query) {
    Db().Reset();
    Traces::Clear();
    Db().PutClient(Client("a", CT_AV_CLIENT, kDisconnectedStatus, true, kHour, 1));
    Db().PutClient(Client("b", CT_AV_CLIENT, kConnectedStatus, true, kHour, 2));
    Db().FailNext("DBGetClientsFor", 11, query);
    CLIENTTABLESUMMARY s = Filled<CLIENTTABLESUMMARY>(0xAB);
    ASSERT_EQ(GetClientTableSummary(&s, 24), 1) << query;
    // The total has its own database call and stays at 2 whichever query comes back empty.
    EXPECT_EQ(+s.dwTotalClients, 2u);
    EXPECT_EQ(+s.dwConnectedClients, query == 0 ? 0u : 1u);
    EXPECT_EQ(+s.dwDisconnectedClients, query == 1 ? 0u : 1u);
    EXPECT_EQ(+s.pDisconnectedList == nullptr, query == 1);
    EXPECT_EQ(+s.dwUpToDateClients, query == 2 ? 0u : 2u);
    // The null list that the failed query left is given back too.
    const auto frees = Db().CallsTo("DBFreeClientTableRecords");
    ASSERT_EQ(frees.size(), 3u);
    EXPECT_EQ(frees[query].args, (std::vector<uintptr_t>{0}));
    // An empty disconnected list skips the builder, so its two lines are missing. The "found" line
    // is traced at level 1 although it reports no failure.
    EXPECT_EQ(Traces::Lines(),
              query == 1 ? (Lines{"2:Entry", "2:Exit"})
                         : (Lines{"2:Entry", "1:Disconnected clients found", "2:Entry", "2:Exit"}));
    ReleaseClientTableSummary(&s);
  }
}

// Error 15, unlike 11, ends the summary. The caller's structure must be untouched even when the
// last query fails, so results can't be stored in it along the way.
TEST_F(SummaryTest, AFailedStepTracesItsLineAndLeavesTheSummaryUntouched) {
  struct Case {
    const char* call;
    // How many calls of that name succeed before the failing one; this tells the three
    // DBGetClientsFor queries apart.
    int skip;
    Lines traces;
    // The sequence stops at the failing call. Nothing is freed for it, because it returned no list
    // to give back.
    Names calls;
  };
  const Case cases[] = {
      {"DBGetClientRecordCount",
       0,
       {"2:Entry", "1:DBGetClientRecordCount failed"},
       {"DBGetClientRecordCount"}},
      {"DBGetClientsFor",
       0,
       {"2:Entry", "1:DBGetClientsFor failed"},
       {"DBGetClientRecordCount", "DBGetClientsFor"}},
      {"DBGetClientsFor",
       1,
       {"2:Entry", "1:DBGetClientsFor failed for client disconn"},
       {"DBGetClientRecordCount", "DBGetClientsFor", "DBFreeClientTableRecords",
        "DBGetClientsFor"}},
      {"DBGetClientsFor",
       2,
       {"2:Entry", "1:Disconnected clients found", "2:Entry",
        "1:DBGetClientsFor failed for client type av."},
       {"DBGetClientRecordCount", "DBGetClientsFor", "DBFreeClientTableRecords", "DBGetClientsFor",
        "DBFreeClientTableRecords", "DBGetClientsFor"}},
  };
  for (const Case& c : cases) {
    Db().Reset();
    Traces::Clear();
    Db().PutClient(Client("a", CT_AV_CLIENT, kDisconnectedStatus, true, kHour, 1));
    Db().PutClient(Client("b", CT_AV_CLIENT, kConnectedStatus, true, kHour, 2));
    Db().FailNext(c.call, 15, c.skip);
    const auto before = Filled<CLIENTTABLESUMMARY>(0xAB);
    CLIENTTABLESUMMARY s = before;
    EXPECT_EQ(GetClientTableSummary(&s, 24), 0) << c.call << " " << c.skip;
    EXPECT_EQ(BytesOf(s), BytesOf(before));
    EXPECT_EQ(Traces::Lines(), c.traces);
    EXPECT_EQ(Db().CallNames(), c.calls);
    // Checked in each round, since the next one resets the double.
    EXPECT_EQ(Db().OutstandingLists(), 0);
  }
}

// Three disconnected clients need three nodes, and the rounds make the first, second and third
// allocation fail. The later rounds therefore fail with part of the list already built, and the
// summary must still be left as it was.
TEST_F(SummaryTest, RunningOutOfMemoryForANodeFreesTheListAndFails) {
  for (int i = 0; i < 3; ++i) {
    Db().PutClient(
        Client("d" + std::to_string(i), CT_AV_CLIENT, kDisconnectedStatus, true, kHour, i + 1));
  }
  for (int failing = 0; failing < 3; ++failing) {
    Traces::Clear();
    port::InjectFault(port::Op::kHeapAlloc, port::kErrorNotEnoughMemory, failing);
    const auto before = Filled<CLIENTTABLESUMMARY>(0xAB);
    CLIENTTABLESUMMARY s = before;
    EXPECT_EQ(GetClientTableSummary(&s, 24), 0);
    EXPECT_EQ(BytesOf(s), BytesOf(before));
    // The list builder's own entry line, and no line of its failure.
    EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "1:Disconnected clients found", "2:Entry",
                                      "1:GetDisconnectedClientInfoList failed."}));
    // The third line comes from the builder, which returns its failure without tracing it; the
    // line that follows names the failed step.
    const auto all = Traces::All();
    EXPECT_EQ(all[2].function, "AddDisconnectedClientInfo");
    EXPECT_EQ(all[2].file, "LinkList");
    port::ClearFaults();
  }
}

// The two functions word their refusal differently, down to the double space in the second, and
// neither asks the database.
TEST_F(SummaryTest, NullSummaryIsRefused) {
  EXPECT_EQ(GetClientTableSummary(nullptr, 24), 0);
  EXPECT_EQ(ReleaseClientTableSummary(nullptr), 0);
  EXPECT_EQ(Traces::Lines(),
            (Lines{"2:Entry", "1:Invalid parameter", "2:Entry", "1:NULL  Parameter Received"}));
  EXPECT_TRUE(Db().Calls().empty());
}

TEST_F(SummaryTest, ReleasingASummaryWithoutDisconnectedClients) {
  Db().PutClient(Client("a", CT_AV_CLIENT, kConnectedStatus, true, kHour));
  CLIENTTABLESUMMARY s{};
  ASSERT_EQ(GetClientTableSummary(&s, 24), 1);
  EXPECT_EQ(+s.pDisconnectedList, nullptr);
  Traces::Clear();
  // A null list is a normal state for a summary, so releasing it succeeds.
  EXPECT_EQ(ReleaseClientTableSummary(&s), 1);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:Exit"}));
  EXPECT_EQ(+s.dwTotalClients, 1u);  // members are left as they are
}

// ---- AddDisconnectedClientInfo ----

TEST_F(SummaryTest, ListBuilderRefusesNullAndBuildsNothingForNoRecords) {
  // A pointer value that is never followed. It shows that the builder stores null itself when
  // there are no records, instead of leaving the caller's pointer alone.
  DISCONNECTEDCLIENTINFO* head = reinterpret_cast<DISCONNECTEDCLIENTINFO*>(0x1);
  const CLIENTTABLEREC rec = Client("a", CT_AV_CLIENT, 0, true, kHour);
  EXPECT_EQ(roster::AddDisconnectedClientInfo(nullptr, 1, &head), 0);
  EXPECT_EQ(roster::AddDisconnectedClientInfo(&rec, 1, nullptr), 0);
  // No records is a success, and even then the builder traces only its entry line.
  EXPECT_EQ(roster::AddDisconnectedClientInfo(&rec, 0, &head), 1);
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(Traces::Lines(),
            (Lines{"2:Entry", "1:Invalid parameter", "2:Entry", "1:Invalid parameter", "2:Entry"}));
  // Freeing a null list returns 0, whereas releasing a summary without a list returns 1.
  EXPECT_EQ(roster::FreeDisconnectedClientList(nullptr), 0);
}

// ---- GetClientTableSummaryEx ----

TEST_F(SummaryTest, ExAddsItsCountsToTheDatabasesBlock) {
  // Seven distinct values, so that a swapped member is noticed. The fourth and fifth are the
  // up-to-date and outdated counts that the function then adds to.
  Db().SetDashboardCounts({11, 12, 13, 14, 15, 16, 17});
  Db().PutClient(Client("fresh", CT_AV_CLIENT, kConnectedStatus, true, kHour, 1));
  Db().PutClient(Client("stale", CT_AV_CLIENT, kConnectedStatus, true, 100 * kHour, 2));
  Db().PutClient(Client("stale-server", CT_AV_CLIENT | CT_CONSOLE_SERVER, 0, true, 100 * kHour, 3));
  Db().PutClient(Client("unprotected", CT_AV_CLIENT, 0, false, 100 * kHour, 4));
  Db().PutClient(Client("manager", CT_UPDATE_MANAGER, 0, true, 100 * kHour, 5));
  CLIENTTABLESUMMARYEX s = Filled<CLIENTTABLESUMMARYEX>(0xAB);
  DWORD error = 0;
  ASSERT_EQ(GetClientTableSummaryEx(&s, 24, &error), 1);
  EXPECT_EQ(+s.dwDashboardA, 11u);
  EXPECT_EQ(+s.dwDashboardB, 12u);
  EXPECT_EQ(+s.dwDashboardC, 13u);
  // The database's 14 plus the client updated an hour ago.
  EXPECT_EQ(+s.dwUpToDateClients, 15u);
  // The database's 15 plus "stale" and "stale-server". The unprotected client and the update
  // manager add nothing.
  EXPECT_EQ(+s.dwOutdatedClients, 17u);
  EXPECT_EQ(+s.dwDashboardD, 16u);
  EXPECT_EQ(+s.dwDashboardE, 17u);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:Exit"}));
  EXPECT_EQ(Db().CallNames(),
            (Names{"DBGetClientCountForDashbord", "DBGetClientsFor", "DBFreeClientTableRecords"}));
  // The caller's threshold is passed on to the database as it is.
  EXPECT_EQ(Db().CallsTo("DBGetClientCountForDashbord")[0].value, 24u);
  // Client type 1: every protected client, not only the console server.
  const auto query = Db().CallsTo("DBGetClientsFor")[0];
  EXPECT_EQ(query.value, 2u);
  EXPECT_EQ(query.data, (std::vector<uint8_t>{1, 0, 0, 0}));
}

// Here error 11 is a failure like any other and is handed to the caller, while the plain summary
// takes it as an empty list.
TEST_F(SummaryTest, ExFailuresHandBackTheErrorAndLeaveTheStructure) {
  struct Case {
    const char* call;
    DWORD error;
    const char* text;
  };
  const Case cases[] = {
      {"DBGetClientCountForDashbord", 15, "1:DBGetClientCountForDashbord failed"},
      {"DBGetClientsFor", 15, "1:DBGetClientsFor failed for client type av."},
      {"DBGetClientsFor", 11, "1:DBGetClientsFor failed for client type av."},
  };
  for (const Case& c : cases) {
    Db().Reset();
    Traces::Clear();
    Db().PutClient(Client("fresh", CT_AV_CLIENT, kConnectedStatus, true, kHour));
    Db().FailNext(c.call, c.error);
    const auto before = Filled<CLIENTTABLESUMMARYEX>(0xAB);
    CLIENTTABLESUMMARYEX s = before;
    DWORD error = 0;
    EXPECT_EQ(GetClientTableSummaryEx(&s, 24, &error), 0) << c.call;
    EXPECT_EQ(error, c.error);
    // The database's block is fetched first, yet nothing of it may reach the caller when the
    // client query fails afterwards.
    EXPECT_EQ(BytesOf(s), BytesOf(before));
    EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", c.text}));
  }
  // No record of client type 1 at all is error 11 as well.
  Db().Reset();
  Traces::Clear();
  CLIENTTABLESUMMARYEX s{};
  DWORD error = 0;
  // No failure is armed here: the double is empty and reports error 11 by itself.
  EXPECT_EQ(GetClientTableSummaryEx(&s, 24, &error), 0);
  EXPECT_EQ(error, 11u);

  EXPECT_EQ(GetClientTableSummaryEx(nullptr, 24, &error), 0);
  EXPECT_EQ(GetClientTableSummaryEx(&s, 24, nullptr), 0);
  EXPECT_TRUE(Traces::Contains(1, "Invalid parameter"));
}

// ---- GetAdminScannerVerInfo, GetUpdateManagerInfo ----

TEST_F(SummaryTest, AdminScannerVersionComesFromTheFirstConsoleServerRecord) {
  // An ordinary client is stored ahead of two console servers, so the test fails if the function
  // takes the first record of any type or the last server.
  CLIENTTABLEREC first = Client("server-1", CT_CONSOLE_SERVER | CT_AV_CLIENT, 0, true, kHour, 1);
  // The parts become 10 to 14, which makes the expected word, part 2, equal to 12.
  for (WORD i = 0; i < 5; ++i) first.avInfo.verProduct.wPart[i] = static_cast<WORD>(10 + i);
  Db().PutClient(Client("client", CT_AV_CLIENT, 0, true, kHour, 2));
  Db().PutClient(first);
  Db().PutClient(Client("server-2", CT_CONSOLE_SERVER, 0, true, kHour, 3));
  CLIENTVERSION version{};
  CLIENTTIME lastUpdate{};
  WORD word = 0;
  ASSERT_EQ(GetAdminScannerVerInfo(&version, &lastUpdate, &word), 1);
  EXPECT_EQ(BytesOf(version), BytesOf(first.avInfo.verProduct));
  EXPECT_EQ(BytesOf(lastUpdate), BytesOf(first.avInfo.stLastUpdate));
  EXPECT_EQ(word, 12);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:Exit"}));
  // The query asks for type 4 alone, yet finds a record of type 4 plus 1, so a type is matched by
  // its bit and not by equality.
  EXPECT_EQ(Db().CallsTo("DBGetClientsFor")[0].data, (std::vector<uint8_t>{4, 0, 0, 0}));
}

// Covers the flag and the name buffer. The capacity is counted in units and includes the
// terminator, and the GUID buffer is optional.
TEST_F(SummaryTest, UpdateManagerInfo) {
  CLIENTTABLEREC manager = Client("{UM}", CT_UPDATE_MANAGER, 0x3, true, kHour, 7);
  roster_test::SetName(manager.caInfo.wszComputerName, "manager-pc");
  Db().PutClient(Client("client", CT_AV_CLIENT, 0x3, true, kHour, 2));
  Db().PutClient(manager);

  DWORD ip = 0;
  // Neither 0 nor 1, so the flag must really have been written.
  BYTE flag = 9;
  WCHAR name[64];
  std::fill(std::begin(name), std::end(name), u'#');
  const DWORD capacity = 64;
  char guid[CLIENT_GUID_CB];
  ASSERT_EQ(GetUpdateManagerInfo(&ip, &flag, name, &capacity, guid, 0), 1);
  EXPECT_EQ(ip, +manager.caInfo.dwIPAddress);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(roster_test::Utf8(name), "manager-pc");
  EXPECT_STREQ(guid, "{UM}");
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:Required Record Found", "2:Exit"}));
  EXPECT_EQ(Db().CallsTo("DBGetClientsFor")[0].data, (std::vector<uint8_t>{2, 0, 0, 0}));

  // Status without bit 0x1; a buffer of 5 units; no GUID buffer.
  manager.caInfo.dwStatus = 0x2;
  // Stored again under the same GUID, so the next lookup sees the changed status.
  Db().PutClient(manager);
  std::fill(std::begin(name), std::end(name), u'#');
  const DWORD five = 5;
  ASSERT_EQ(GetUpdateManagerInfo(&ip, &flag, name, &five, nullptr, 0), 1);
  EXPECT_EQ(flag, 0);
  // Five units hold four letters and the terminator. The unit after them keeps its '#', so nothing
  // was written past the capacity.
  EXPECT_EQ(roster_test::Utf8(name), "mana");
  EXPECT_EQ(name[5], u'#');

  // A capacity of 0 writes no unit.
  std::fill(std::begin(name), std::end(name), u'#');
  const DWORD zero = 0;
  // With no room even for a terminator the name is left alone, but the call still succeeds.
  ASSERT_EQ(GetUpdateManagerInfo(&ip, &flag, name, &zero, nullptr, 0), 1);
  EXPECT_EQ(name[0], u'#');
}

// Only an ordinary client is stored, so both lookups find nothing and report error 11. The armed
// error 15 goes through the same branch, and the traced number is what tells the two apart.
TEST_F(SummaryTest, LookupsWithoutTheirRecordOrWithNullArgumentsFail) {
  Db().PutClient(Client("client", CT_AV_CLIENT, 0, true, kHour));
  CLIENTVERSION version{};
  CLIENTTIME lastUpdate{};
  WORD word = 0;
  DWORD ip = 0;
  BYTE flag = 0;
  WCHAR name[8];
  const DWORD capacity = 8;
  EXPECT_EQ(GetAdminScannerVerInfo(&version, &lastUpdate, &word), 0);
  EXPECT_EQ(GetUpdateManagerInfo(&ip, &flag, name, &capacity, nullptr, 0), 0);
  Db().FailNext("DBGetClientsFor", 15);
  EXPECT_EQ(GetAdminScannerVerInfo(&version, &lastUpdate, &word), 0);
  EXPECT_EQ(Traces::Lines(),
            (Lines{"2:Entry", "1:DBGetClientsFor failed or zero clients. Error = (11)", "2:Entry",
                   "1:DBGetClientsFor failed or zero records. Error = (11)", "2:Entry",
                   "1:DBGetClientsFor failed or zero clients. Error = (15)"}));

  // Drops the lines and calls of the failed lookups, so the checks below see the refusals alone.
  Traces::Clear();
  Db().ClearCalls();
  // One call for each required pointer, three for the first function and four for the second. The
  // GUID buffer has no row because null is accepted there.
  const std::function<BOOLEAN()> refused[] = {
      [&] { return GetAdminScannerVerInfo(nullptr, &lastUpdate, &word); },
      [&] { return GetAdminScannerVerInfo(&version, nullptr, &word); },
      [&] { return GetAdminScannerVerInfo(&version, &lastUpdate, nullptr); },
      [&] { return GetUpdateManagerInfo(nullptr, &flag, name, &capacity, nullptr, 0); },
      [&] { return GetUpdateManagerInfo(&ip, nullptr, name, &capacity, nullptr, 0); },
      [&] { return GetUpdateManagerInfo(&ip, &flag, nullptr, &capacity, nullptr, 0); },
      [&] { return GetUpdateManagerInfo(&ip, &flag, name, nullptr, nullptr, 0); },
  };
  for (const auto& call : refused) EXPECT_EQ(call(), 0);
  // Seven copies of the same text, one for each refused call.
  EXPECT_EQ(Traces::Texts(1), Lines(7, "NULL Parameter received"));
  EXPECT_TRUE(Db().Calls().empty());
}

}  // namespace
