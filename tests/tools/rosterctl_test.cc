// rosterctl end to end: every subcommand in a fresh console root, with its
// error for bad input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/util/testutil.h"

namespace {

struct Result {
  int rc;
  std::string out;
  std::string err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class RosterctlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ROSTER_TRACE_FILE");
    unsetenv("ROSTER_MODULE_DIR");
  }

  // Runs rosterctl on this test's console root; arguments are shell words.
  Result Run(const std::string& args) {
    const std::string out = dir_.File("out.txt");
    const std::string err = dir_.File("err.txt");
    const std::string command = std::string(ROSTERCTL_PATH) + " --root " + Root() + " " + args +
                                " >" + out + " 2>" + err + " </dev/null";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
  }

  std::string Root() const { return dir_.path() + "console/"; }
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_.File(name), std::ios::binary) << text;
    return dir_.File(name);
  }
  void Init() { ASSERT_EQ(Run("init").rc, 0); }

  roster_test::TempConsoleRoot dir_;  // a scratch folder; the console root is inside it
};

// One line on stderr, a non-zero exit.
void ExpectOneLineError(const Result& r, int rc, const std::string& text) {
  EXPECT_EQ(r.rc, rc) << r.out << r.err;
  EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

constexpr const char* kClient = R"({"caInfo": {"szClientGUID": "{C-1}",
  "wszComputerName": "PC-ONE", "dwIPAddress": 167772161, "wGroupID": 0, "dwStatus": 2},
  "osInfo": {"wszOSVersion": "Windows 11 Pro"}})";

TEST_F(RosterctlTest, InitLaysOutTheRootOnceAndCopiesTheModules) {
  const std::string modules = dir_.File("modules/");
  std::system(("mkdir -p " + modules).c_str());
  Write("modules/rptsvc.dll", "module");
  Write("modules/evtmsg.dll", "strings");
  Write("modules/netenum.dll", "cgi module");
  setenv("ROSTER_MODULE_DIR", modules.c_str(), 1);

  Result r = Run("init");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("client database     config/clientdb.db"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("event message file  evtmsg.dll"), std::string::npos) << r.out;
  EXPECT_EQ(Slurp(Root() + "rptsvc.dll"), "module");
  EXPECT_EQ(Slurp(Root() + "webconsole/cgi/netenum.dll"), "cgi module");
  EXPECT_TRUE(roster_test::FileExists(Root() + "config/umstatus.dat"));
  EXPECT_TRUE(roster_test::FileExists(Root() + "viruslog"));

  r = Run("init");
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(r.out.find("already laid out: nothing changed"), std::string::npos) << r.out;
  r = Run("--json init");
  EXPECT_NE(r.out.find("\"changed\": false"), std::string::npos) << r.out;

  // A module missing from the build is simply not copied.
  unsetenv("ROSTER_MODULE_DIR");
  EXPECT_EQ(Run("init --modules " + dir_.File("nowhere")).rc, 2);
}

TEST_F(RosterctlTest, InitWithADatabaseServerKeepsItsStringToItsOwner) {
  // No server listens there: the string is written, the database cannot be
  // opened, and the password shows nowhere.
  const std::string server =
      "host=" + dir_.File("no-server") + " password=s3cret connect_timeout=2";
  Result r = Run("init --database '" + server + "'");
  ExpectOneLineError(r, 1, "cannot be opened");
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
  EXPECT_EQ(r.err.find("s3cret"), std::string::npos);
  const std::string file = Root() + "config/clientdb-postgres.conf";
  EXPECT_EQ(Slurp(file), server + "\n");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Slurp(Root() + "roster-trace.log").find("s3cret"), std::string::npos);
}

TEST_F(RosterctlTest, TableAddShowSetDelete) {
  Init();
  const std::string rec = Write("rec.json", kClient);
  Result r = Run("table add " + rec);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "added the record with IP 10.0.0.1 in roster.dat\n");
  EXPECT_EQ(Run("table add " + rec).out, "replaced the record with IP 10.0.0.1 in roster.dat\n");

  r = Run("table list");
  EXPECT_NE(r.out.find("0      10.0.0.1  PC-ONE"), std::string::npos) << r.out;
  EXPECT_NE(Run("table show --name pc-one").out.find("Windows 11 Pro"), std::string::npos);
  r = Run("--json table show --index 0");
  EXPECT_NE(r.out.find("\"szClientGUID\": \"{C-1}\""), std::string::npos) << r.out;

  const std::string os = Write("os.json", R"({"wszOSVersion": "Windows Server 2022"})");
  ASSERT_EQ(Run("table set --ip 10.0.0.1 --part os " + os).rc, 0);
  EXPECT_NE(Run("table show --ip 10.0.0.1").out.find("Windows Server 2022"), std::string::npos);

  // Bad input: a missing file, malformed JSON, an unknown key, a key clash.
  ExpectOneLineError(Run("table add " + dir_.File("missing.json")), 1, "cannot read");
  ExpectOneLineError(Run("table add " + Write("bad.json", "{\"caInfo\": [")), 1, "malformed JSON");
  ExpectOneLineError(Run("table show --ip 10.0.0.9"), 1, "no record with IP 10.0.0.9");
  ExpectOneLineError(Run("table set --ip 10.0.0.2 " + rec), 1, "differs from --ip 10.0.0.2");
  ExpectOneLineError(Run("table show --ip 1.2.3"), 2, "not an IP address");
  ExpectOneLineError(Run("table show"), 2, "give exactly one of");

  ASSERT_EQ(Run("table delete --ip 10.0.0.1").rc, 0);
  EXPECT_EQ(Run("table list").out, "(none)\n");
  ExpectOneLineError(Run("table delete --name pc-one"), 1, "no record with computer name");
}

std::string TableBytes(int records, const char* magic, int count, int extra) {
  std::string bytes(magic, 4);
  bytes.append(reinterpret_cast<const char*>(&count), 4);
  for (int i = 0; i < records; ++i) {
    CLIENTTABLEREC rec = roster_test::MakeRecord("{G}", i < 2 ? "DUP" : "PC", 0x0A000001, i + 1);
    bytes.append(reinterpret_cast<const char*>(&rec), sizeof(rec));
  }
  return bytes + std::string(static_cast<size_t>(extra), 'x');
}

TEST_F(RosterctlTest, CheckReportsWithoutChanging) {
  Init();
  ASSERT_EQ(Run("table add " + Write("rec.json", kClient)).rc, 0);
  Result r = Run("table check");
  EXPECT_EQ(r.rc, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("duplicate IPs    none"), std::string::npos) << r.out;

  const std::string bad = Write("bad.dat", TableBytes(3, "ACCT", 5, 100));
  r = Run("table check " + bad);
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("header count     5"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("records          3 by its length"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("partial record   100 bytes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("10.0.0.1 at [0,1,2]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("dup at [0,1]"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("not consistent"), std::string::npos);
  EXPECT_EQ(Slurp(bad), TableBytes(3, "ACCT", 5, 100));

  ExpectOneLineError(Run("table check " + Write("lower.dat", TableBytes(1, "acct", 1, 0))), 1,
                     "magic 'acct' instead of 'ACCT'");
  ExpectOneLineError(Run("table check " + Write("short.dat", "ACC")), 1, "shorter than its header");
  ExpectOneLineError(Run("table check " + dir_.File("none.dat")), 1, "cannot read");
}

TEST_F(RosterctlTest, ClientAddShowListMoveMergeDelete) {
  Init();
  ASSERT_EQ(Run("seed -n 6 -g 2").rc, 0);
  const std::string rec = Write("rec.json", kClient);
  Result r = Run("client add " + rec);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "added client {C-1}\n");

  EXPECT_NE(Run("client show {C-1}").out.find("PC-ONE"), std::string::npos);
  r = Run("client list --group 2");
  EXPECT_NE(r.out.find("SEED-PC-2 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SEED-PC-5 "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SEED-PC-1 "), std::string::npos) << r.out;
  r = Run("client list --status disconnected --name 'seed-*'");
  EXPECT_NE(r.out.find("SEED-PC-3 "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SEED-PC-2 "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("PC-ONE"), std::string::npos) << r.out;

  // The console moves the client; a report that keeps its group leaves the move.
  ASSERT_EQ(Run("client move {C-1} --group 2").rc, 0);
  const std::string report = Write(
      "report.json",
      std::string(kClient).replace(std::string(kClient).find("Windows 11"), 10, "Windows 12"));
  r = Run("--json client merge {C-1} --previous " + rec + " --report " + report);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("\"wszOSVersion\": \"Windows 12 Pro\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"wGroupID\": 2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"wPolicyID\": 2"), std::string::npos) << r.out;

  // The replication side is a side of its own.
  ASSERT_EQ(Run("client merge {C-1} --report " + rec + " --replication").rc, 0);
  EXPECT_NE(Run("client show {C-1} --replication").out.find("Windows 11 Pro"), std::string::npos);

  // Bad input writes nothing.
  ExpectOneLineError(Run("client show {NOPE}"), 1, "no client {NOPE}");
  ExpectOneLineError(Run("client move {NOPE} --group 1"), 1, "no client {NOPE}");
  ExpectOneLineError(Run("client move {C-1} --group 9"), 1, "no group 9");
  ExpectOneLineError(Run("client add " + Write("bad.json", R"({"caInfo": {"szClientGUID": "{C-2}",
      "wGroupID": 70000}})")),
                     1, "caInfo.wGroupID: 70000 does not fit 65535");
  ExpectOneLineError(Run("client show {C-2}"), 1, "no client {C-2}");
  ExpectOneLineError(Run("client merge {C-1} --report " + rec), 2, "give --previous");
  ExpectOneLineError(Run("client merge {C-1} --report " + dir_.File("missing.json")), 1,
                     "cannot read");
  ExpectOneLineError(Run("client merge {C-1} --report " + Write("m.json", "{")), 1,
                     "malformed JSON");

  ASSERT_EQ(Run("client delete {C-1}").rc, 0);
  ExpectOneLineError(Run("client delete {C-1}"), 1, "no client {C-1}");
}

TEST_F(RosterctlTest, SeedRefusesExistingClientsAndTraceFilters) {
  ExpectOneLineError(Run("seed -n 3"), 1, "run `rosterctl init` first");
  ExpectOneLineError(Run("client show {X}"), 1, "is not laid out");
  ExpectOneLineError(Run("table list"), 1, "is not laid out");
  Init();
  Result r = Run("seed -n 20 -g 3 --flat 4");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("20 clients added; 4 written to roster.dat"), std::string::npos) << r.out;
  ExpectOneLineError(Run("seed -n 3"), 1, "exists already: nothing added");
  ExpectOneLineError(Run("seed -p 0123456789012345678901234567"), 2, "--prefix");
  // The root's own trace keeps errors only, unless a level asks for more.
  EXPECT_EQ(Run("trace --function AddClientTableRecByIP --level 2").out, "(none)\n");
  setenv("ROSTER_TRACE_LEVEL", "2", 1);
  r = Run("table add " + Write("rec.json", kClient));
  unsetenv("ROSTER_TRACE_LEVEL");
  ASSERT_EQ(r.rc, 0) << r.err;

  r = Run("trace --function AddClientTableRecByIP --level 2 -n 2");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("AddClientTableRecByIP  roster:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Exit"), std::string::npos) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
  r = Run("--json trace --level 1");
  EXPECT_EQ(r.out.find("\"level\": 2"), std::string::npos) << r.out;
  ExpectOneLineError(Run("trace --level 9"), 2, "--level");
}

TEST_F(RosterctlTest, GroupMoveClientsAndSetPolicy) {
  Init();
  ASSERT_EQ(Run("seed -n 12 -g 3").rc, 0);  // client i in group i % 4, group g with policy g

  Result r = Run("group move-clients --from 2 --to 3");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("moved 3 clients from group 2 to group 3; policy 3 is not group 2's (2): "
                       "3 have a policy update pending"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Run("client list --group 2").out, "(none)\n");
  r = Run("client show {5EED0000-0000-4000-8000-000000000006}");
  EXPECT_NE(r.out.find("GROUP            3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("TASKS            0x8\n"), std::string::npos) << r.out;
  EXPECT_EQ(Run("group move-clients --from 2 --to 1").out,
            "group 2 has no clients: nothing moved\n");

  // The old group's own policy: moved, with no policy update to fetch.
  r = Run("--json group move-clients --from 1 --to 3 --policy 1");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("\"moved\": 3"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"policyUpdatePending\": false"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\"policyUpdatePending\": true"), std::string::npos) << r.out;

  // set-policy marks the group's clients, then the group takes the policy.
  r = Run("group set-policy --group 3 --policy 5");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("group 3: policy 3 -> 5; 9 of its 9 clients have a policy update pending"),
            std::string::npos)
      << r.out;
  EXPECT_NE(
      Run("client show {5EED0000-0000-4000-8000-000000000001}").out.find("POLICY           5\n"),
      std::string::npos);
  EXPECT_EQ(Run("group set-policy --group 3 --policy 5").out,
            "group 3 has policy 5 already: nothing changed\n");
  EXPECT_EQ(Run("group set-policy --group 2 --policy 8").out,
            "group 2: policy 2 -> 8; 0 of its 0 clients have a policy update pending\n");

  ExpectOneLineError(Run("group move-clients --from 3 --to 9"), 1,
                     "no group 9 in the client database");
  ExpectOneLineError(Run("group move-clients --from 9 --to 3"), 1,
                     "no group 9 in the client database");
  ExpectOneLineError(Run("group move-clients --from 3 --to 3"), 2,
                     "--from and --to are both group 3");
  ExpectOneLineError(Run("group move-clients --from x --to 3"), 2, "not a group ID");
  ExpectOneLineError(Run("group set-policy --group 9 --policy 1"), 1, "no group 9");
  ExpectOneLineError(Run("group set-policy --group 3 --policy 70000"), 2, "not a policy ID");
  ExpectOneLineError(Run("group set-policy --group 3"), 2, "--policy is required");
}

TEST_F(RosterctlTest, SummaryShowsBothFiguresAndTheDisconnectedList) {
  ExpectOneLineError(Run("summary"), 1, "is not laid out");
  Init();
  Result r = Run("summary");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("has no protected client to count"), std::string::npos) << r.out;
  EXPECT_NE(Run("--json summary").out.find("\"summaryExError\": 11"), std::string::npos);

  ASSERT_EQ(Run("seed -n 10 -g 2").rc, 0);  // the odd clients are disconnected
  r = Run("summary --hours 24 --limit 2");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("\nall     "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("disconnected clients (2 of 5; --limit 0 for all)\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("10.0.0.1  SEED-PC-1  {5EED0000-0000-4000-8000-000000000001}"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("SEED-PC-5"), std::string::npos) << r.out;
  r = Run("--json summary --limit 0");
  for (const char* figure :
       {"\"dwTotalClients\": 10", "\"dwConnectedClients\": 5", "\"dwDisconnectedClients\": 5",
        "\"dwDashboardA\": 10", "\"dwDashboardC\": 5", "\"wszComputerName\": \"SEED-PC-9\""}) {
    EXPECT_NE(r.out.find(figure), std::string::npos) << figure << "\n" << r.out;
  }
  EXPECT_EQ(Run("--json summary --limit -1").out.find("disconnectedList"), std::string::npos);

  ExpectOneLineError(Run("summary --hours -5"), 2, "--hours");
  ExpectOneLineError(Run("summary --hours many"), 2, "--hours");
}

TEST_F(RosterctlTest, HealthPanel) {
  Init();
  ASSERT_EQ(Run("seed -n 10 -g 2").rc, 0);
  Result r = Run("health --hours 24");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(
      r.out.find("\nmanaged clients                           10      100% of the machines\n"),
      std::string::npos)
      << r.out;
  r = Run("--json health");
  EXPECT_NE(r.out.find("\"dwManagedClients\": 10"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"bManagedPercent\": 100"), std::string::npos) << r.out;

  ExpectOneLineError(Run("health --hours x"), 2, "--hours");
  // The network enumerator is one of the modules the panel needs.
  std::remove((Root() + "webconsole/cgi/netenum.dll").c_str());
  ExpectOneLineError(Run("health"), 1, "the health summary cannot be read");
}

// The last connection, `hours` hours ago, as an ISO date in UTC (the tests
// run with TZ=UTC, as the library reads the time in the process's zone).
std::string ConnectedAgo(double hours) {
  const time_t t = std::time(nullptr) - static_cast<time_t>(hours * 3600);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", std::gmtime(&t));
  return text;
}

std::string InactivityClient(const std::string& name, const std::string& lastConnection,
                             int type = 1) {
  std::string json = R"({"caInfo": {"szClientGUID": "{P-)" + name +
                     R"(}", "wszComputerName": "PC-)" + name + R"(", "dwClientType": )" +
                     std::to_string(type);
  if (!lastConnection.empty()) json += R"(, "stLastConnection": ")" + lastConnection + "\"";
  return json + "}}";
}

TEST_F(RosterctlTest, PruneRemovesWhatTheDryRunListsAndWritesItsEvents) {
  setenv("TZ", "UTC", 1);
  Init();
  struct Case {
    const char* name;
    std::string lastConnection;
    int type;
    bool goes;
  };
  const Case cases[] = {
      {"AT", ConnectedAgo(48.5), 1, false},   // 48 whole hours: not more than 48
      {"PAST", ConnectedAgo(49.2), 1, true},  // 49
      {"OLD", ConnectedAgo(200), 1, true},
      {"SERVER", ConnectedAgo(1000), 4, false},  // the console server stays
      {"FUTURE", ConnectedAgo(-5), 1, false},
      {"NEVER", "", 1, false},  // no time: age 0
  };
  for (const Case& c : cases) {
    ASSERT_EQ(
        Run("client add " + Write("c.json", InactivityClient(c.name, c.lastConnection, c.type))).rc,
        0);
  }

  Result r = Run("prune --hours 48 --dry-run");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(
      r.out.find("2 clients would be removed (inactive for more than 48 hours); nothing removed"),
      std::string::npos)
      << r.out;
  EXPECT_NE(Run("--json prune --hours 48 --dry-run").out.find("\"inactiveHours\": 49"),
            std::string::npos);
  for (const Case& c : cases) {
    EXPECT_EQ(r.out.find(std::string("PC-") + c.name + " ") != std::string::npos, c.goes)
        << c.name << "\n"
        << r.out;
    EXPECT_EQ(Run(std::string("client show {P-") + c.name + "}").rc, 0) << c.name;
  }

  r = Run("prune --hours 48");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("2 clients removed (inactive for more than 48 hours)"), std::string::npos)
      << r.out;
  for (const Case& c : cases) {
    EXPECT_EQ(r.out.find(std::string("removed {P-") + c.name + "}") != std::string::npos, c.goes)
        << c.name << "\n"
        << r.out;
    EXPECT_EQ(Run(std::string("client show {P-") + c.name + "}").rc, c.goes ? 1 : 0) << c.name;
  }
  EXPECT_EQ(Run("prune --hours 48").out,
            "no client inactive for more than 48 hours: nothing removed\n");

  r = Run("--json events");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(
      r.out.find("\"text\": \"Client ‘PC-OLD’ is inactive for 2 days and has been removed.\""),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Client ‘PC-PAST’ is inactive"), std::string::npos) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '{'), 2) << r.out;

  ExpectOneLineError(Run("prune"), 2, "--hours is required");
  ExpectOneLineError(Run("prune --hours soon"), 2, "--hours");
}

TEST_F(RosterctlTest, EventsNewestFirstSince) {
  Init();
  EXPECT_EQ(Run("events").out, "(none)\n");
  // The report service's own layout, oldest first; a line not ended is passed over.
  Write("console/serverevents.log",
        "2026-01-02T10:00:00Z\t1\tClient ‘a’ is inactive for 3 days and has been removed.\n"
        "2026-01-01T09:00:00Z\t7\tout of order\n"
        "2026-01-03T08:30:00Z\t1\tthe newest\\tone\n"
        "2026-01-04T00:00:00Z\t1\tcut off");
  Result r = Run("events");
  ASSERT_EQ(r.rc, 0) << r.err;
  // Newest first is the last written first, whatever the times say.
  EXPECT_EQ(r.out,
            "TIME (UTC)            TYPE                         MESSAGE\n"
            "2026-01-03T08:30:00Z  1 (inactive client removed)  the newest\tone\n"
            "2026-01-01T09:00:00Z  7                            out of order\n"
            "2026-01-02T10:00:00Z  1 (inactive client removed)  Client ‘a’ is inactive for 3 days "
            "and has been removed.\n");
  for (const auto& [since, count] :
       std::vector<std::pair<std::string, int>>{{"2026-01-02", 2},
                                                {"2026-01-02T10:00:00Z", 2},
                                                {"2026-01-02T10:00:01", 1},
                                                {"2026-01-02T11:00+01:00", 2},
                                                {"2026-01-03 08:30", 1},
                                                {"2027-01-01", 0}}) {
    r = Run("--json events --since '" + since + "'");
    EXPECT_EQ(r.rc, 0) << since << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '{'), count) << since << "\n" << r.out;
  }
  EXPECT_NE(Run("--json events -n 1").out.find("\"tTime\": 1767429000"), std::string::npos);

  for (const char* bad : {"yesterday", "2026-02-30", "2026-01-02T25:00", "2026-01-02T10:00Zjunk"}) {
    ExpectOneLineError(Run(std::string("events --since '") + bad + "'"), 2,
                       "--since takes an ISO time");
  }
  std::remove((Root() + "rptsvc.dll").c_str());
  ExpectOneLineError(Run("events"), 1, "no rptsvc.dll in the console root");
}

// `events -n 3` reads a large log from its end: its peak resident size on a
// 64 MiB log stays within a few MiB of its size on a log of three entries.
TEST_F(RosterctlTest, EventsOnALargeLogHoldWhatTheyShow) {
  Init();
  auto peakKiB = [&] {
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(ROSTERCTL_PATH, ROSTERCTL_PATH, "--root", Root().c_str(), "events", "-n", "3",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    EXPECT_EQ(wait4(pid, &status, 0, &usage), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return usage.ru_maxrss;
  };
  std::string lines;
  for (int k = 0; lines.size() < (1 << 20); ++k) {
    lines += "2026-01-02T10:00:00Z\t1\tClient \xE2\x80\x98pc-" + std::to_string(k) +
             "\xE2\x80\x99 is inactive for 7 days and has been removed.\n";
  }
  Write("console/serverevents.log", lines.substr(0, lines.find('\n') * 3 + 3));
  const long small = peakKiB();
  {
    std::ofstream out(Root() + "serverevents.log", std::ios::binary);
    for (int m = 0; m < 64; ++m) out << lines;
  }
  const long large = peakKiB();
  EXPECT_LT(large, small + 8 * 1024) << small << " KiB on three entries";
}

TEST_F(RosterctlTest, DbBackupAndRestore) {
  Init();
  ASSERT_EQ(Run("seed -n 5 -g 1").rc, 0);
  const std::string copy = dir_.File("copy.db");
  Result r = Run("db backup " + copy);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "backed the client database up to " + copy + " (5 clients now)\n");

  ASSERT_EQ(Run("client delete {5EED0000-0000-4000-8000-000000000003}").rc, 0);
  r = Run("--json db restore " + copy);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("\"clients\": 5"), std::string::npos) << r.out;
  EXPECT_EQ(Run("client show {5EED0000-0000-4000-8000-000000000003}").rc, 0);

  ExpectOneLineError(Run("db restore " + dir_.File("missing.db")), 1, "cannot read");
  ExpectOneLineError(Run("db restore " + Write("junk.db", std::string(8192, 'j'))), 1,
                     "failed, nothing changed");
  ExpectOneLineError(Run("db restore " + Root() + "config/clientdb.db"), 2,
                     "is the live client database itself");
  ExpectOneLineError(Run("db backup " + dir_.File("no/such/folder.db")), 1, "backing the client");
  ExpectOneLineError(Run("db backup 'a\\b.db'"), 2, "with a backslash");
  EXPECT_EQ(Run("client list").out.find("(none)"), std::string::npos);  // still all there
}

TEST_F(RosterctlTest, EverySubcommandHasHelpAndBadCommandLinesFailInOneLine) {
  for (const char* cmd : {"",
                          "init",
                          "table",
                          "table list",
                          "table show",
                          "table add",
                          "table set",
                          "table delete",
                          "table check",
                          "client",
                          "client list",
                          "client show",
                          "client add",
                          "client delete",
                          "client move",
                          "client merge",
                          "seed",
                          "trace",
                          "demo",
                          "group",
                          "group move-clients",
                          "group set-policy",
                          "summary",
                          "prune",
                          "events"}) {
    const Result r = Run(std::string(cmd) + " --help");
    EXPECT_EQ(r.rc, 0) << cmd;
    EXPECT_NE(r.out.find("Usage:"), std::string::npos) << cmd;
  }
  ExpectOneLineError(Run("frobnicate"), 2, "see --help");
  ExpectOneLineError(Run("client show"), 2, "guid is required");
  ExpectOneLineError(Run("demo --clients 1"), 2, "--clients");
}

}  // namespace
