// rosterctl end to end: every subcommand in a fresh console root, with its
// error for bad input.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/util/testutil.h"

namespace {

// `rc` is the exit code, or -1 when the command did not end by a normal exit, for example through
// a signal.
struct Result {
  int rc;
  std::string out;
  std::string err;
};

// A file that cannot be opened gives an empty string, so a missing file appears as a failed
// comparison in the calling test.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class RosterctlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Commands started by std::system inherit this process's environment, so settings from outside
    // the test are removed before the first one runs.
    unsetenv("ROSTER_TRACE_FILE");
    unsetenv("ROSTER_MODULE_DIR");
  }

  // Runs rosterctl on this test's console root; arguments are shell words.
  Result Run(const std::string& args) {
    const std::string out = dir_.File("out.txt");
    const std::string err = dir_.File("err.txt");
    // The shell splits and expands `args`, so a caller has to quote a pattern such as 'seed-*'.
    // Input comes from /dev/null, so a command cannot wait for the keyboard. Both output files are
    // overwritten by the next Run.
    const std::string command = std::string(ROSTERCTL_PATH) + " --root " + Root() + " " + args +
                                " >" + out + " 2>" + err + " </dev/null";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, from which the exit code can be taken only after a normal
    // exit.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
  }

  // The root is a folder below dir_, which keeps the captured output and the JSON inputs out of
  // the tree that rosterctl works on.
  std::string Root() const { return dir_.path() + "console/"; }
  std::string Write(const std::string& name, const std::string& text) {
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the returned path reaches a command. The folder has to exist already.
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
  // The first line break has to be the last byte, which rules out a second line. With an empty
  // stderr both sides are npos and equal, so it is the text check above that catches that case.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

// The number 167772161 is 0x0A000001: the first part of the dotted address, 10, is in the highest
// byte.
constexpr const char* kClient = R"({"caInfo": {"szClientGUID": "{C-1}",
  "wszComputerName": "PC-ONE", "dwIPAddress": 167772161, "wGroupID": 0, "dwStatus": 2},
  "osInfo": {"wszOSVersion": "Windows 11 Pro"}})";

TEST_F(RosterctlTest, InitLaysOutTheRootOnceAndCopiesTheModules) {
  const std::string modules = dir_.File("modules/");
  std::system(("mkdir -p " + modules).c_str());
  Write("modules/rptsvc.dll", "module");
  Write("modules/evtmsg.dll", "strings");
  Write("modules/netenum.dll", "cgi module");
  // Set in the test process and inherited by the command, so init finds the modules without
  // --modules.
  setenv("ROSTER_MODULE_DIR", modules.c_str(), 1);

  Result r = Run("init");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("client database     config/clientdb.db"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("event message file  evtmsg.dll"), std::string::npos) << r.out;
  EXPECT_EQ(Slurp(Root() + "rptsvc.dll"), "module");
  EXPECT_EQ(Slurp(Root() + "webconsole/cgi/netenum.dll"), "cgi module");
  EXPECT_TRUE(roster_test::FileExists(Root() + "config/umstatus.dat"));
  EXPECT_TRUE(roster_test::FileExists(Root() + "viruslog"));

  // A second init on the same root succeeds and reports that it changed nothing, so it may be
  // repeated.
  r = Run("init");
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(r.out.find("already laid out: nothing changed"), std::string::npos) << r.out;
  r = Run("--json init");
  EXPECT_NE(r.out.find("\"changed\": false"), std::string::npos) << r.out;

  // A module missing from the build is simply not copied.
  unsetenv("ROSTER_MODULE_DIR");
  // A folder named with --modules has to exist, even when the root is laid out already; otherwise
  // it is a command line error, exit code 2.
  EXPECT_EQ(Run("init --modules " + dir_.File("nowhere")).rc, 2);
}

TEST_F(RosterctlTest, TableAddShowSetDelete) {
  Init();
  const std::string rec = Write("rec.json", kClient);
  Result r = Run("table add " + rec);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "added the record with IP 10.0.0.1 in roster.dat\n");
  // The flat table is keyed by IP here: the same file a second time replaces the record instead of
  // adding another.
  EXPECT_EQ(Run("table add " + rec).out, "replaced the record with IP 10.0.0.1 in roster.dat\n");

  r = Run("table list");
  EXPECT_NE(r.out.find("0      10.0.0.1  PC-ONE"), std::string::npos) << r.out;
  EXPECT_NE(Run("table show --name pc-one").out.find("Windows 11 Pro"), std::string::npos);
  r = Run("--json table show --index 0");
  EXPECT_NE(r.out.find("\"szClientGUID\": \"{C-1}\""), std::string::npos) << r.out;

  // With --part os the file holds the content of osInfo directly, without the outer key.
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

// Builds a table file by hand: four bytes of magic, a four-byte count, the records, then `extra`
// filler bytes. The count is independent of `records`, so the header can disagree with the
// content. `magic` needs at least four characters.
std::string TableBytes(int records, const char* magic, int count, int extra) {
  std::string bytes(magic, 4);
  bytes.append(reinterpret_cast<const char*>(&count), 4);
  for (int i = 0; i < records; ++i) {
    // All records share one IP and the first two share a name. With three records the check
    // therefore reports the IP at [0,1,2] and the name at [0,1].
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

  // The header claims 5 records while the length holds 3, with 100 bytes left over, which are too
  // few for a fourth.
  const std::string bad = Write("bad.dat", TableBytes(3, "ACCT", 5, 100));
  r = Run("table check " + bad);
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("header count     5"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("records          3 by its length"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("partial record   100 bytes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("10.0.0.1 at [0,1,2]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("dup at [0,1]"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("not consistent"), std::string::npos);
  // The expected bytes are built afresh and compared with the file, which shows that the check
  // repaired nothing.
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
  // The space after the name ends the match there, so SEED-PC-2 cannot be found inside a longer
  // number.
  EXPECT_NE(r.out.find("SEED-PC-2 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SEED-PC-5 "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SEED-PC-1 "), std::string::npos) << r.out;
  // The pattern is lower case and still matches SEED-PC-3, while PC-ONE is left out.
  r = Run("client list --status disconnected --name 'seed-*'");
  EXPECT_NE(r.out.find("SEED-PC-3 "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SEED-PC-2 "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("PC-ONE"), std::string::npos) << r.out;

  // The console moves the client; a report that keeps its group leaves the move.
  ASSERT_EQ(Run("client move {C-1} --group 2").rc, 0);
  // The report is the added record with just the OS text changed. Its group is still 0, as in the
  // previous record.
  const std::string report = Write(
      "report.json",
      std::string(kClient).replace(std::string(kClient).find("Windows 11"), 10, "Windows 12"));
  // The merge compares the report with the previous record. The group is 0 in both, so it is no
  // change and the stored 2 stays; the OS text differs, so it is taken from the report.
  r = Run("--json client merge {C-1} --previous " + rec + " --report " + report);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("\"wszOSVersion\": \"Windows 12 Pro\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"wGroupID\": 2"), std::string::npos) << r.out;
  // Neither JSON file names a policy, so this 2 comes from the stored client, as the move left it.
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
  // The refused add must not have left a client behind with the fields that were valid.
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
  // These three run before Init on purpose of order: a root that is not laid out has to be
  // refused, not created on the way.
  ExpectOneLineError(Run("seed -n 3"), 1, "run `rosterctl init` first");
  ExpectOneLineError(Run("client show {X}"), 1, "is not laid out");
  ExpectOneLineError(Run("table list"), 1, "is not laid out");
  Init();
  Result r = Run("seed -n 20 -g 3 --flat 4");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("20 clients added; 4 written to roster.dat"), std::string::npos) << r.out;
  // Seeding is refused as soon as clients exist, so a second call cannot mix with the first set.
  ExpectOneLineError(Run("seed -n 3"), 1, "exists already: nothing added");
  ExpectOneLineError(Run("seed -p 0123456789012345678901234567"), 2, "--prefix");

  r = Run("trace --function AddClientTableRecByIP --level 2 -n 2");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("AddClientTableRecByIP  roster:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Exit"), std::string::npos) << r.out;
  // The limit of 2 counts trace entries; the output has one line more than that.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
  r = Run("--json trace --level 1");
  EXPECT_EQ(r.out.find("\"level\": 2"), std::string::npos) << r.out;
  ExpectOneLineError(Run("trace --level 9"), 2, "--level");
}

TEST_F(RosterctlTest, EverySubcommandHasHelpAndBadCommandLinesFailInOneLine) {
  // The empty string asks the bare program. No Init comes first, so help has to work without a
  // root that is laid out.
  for (const char* cmd :
       {"", "init", "table", "table list", "table show", "table add", "table set", "table delete",
        "table check", "client", "client list", "client show", "client add", "client delete",
        "client move", "client merge", "seed", "trace", "demo"}) {
    const Result r = Run(std::string(cmd) + " --help");
    EXPECT_EQ(r.rc, 0) << cmd;
    EXPECT_NE(r.out.find("Usage:"), std::string::npos) << cmd;
  }
  ExpectOneLineError(Run("frobnicate"), 2, "see --help");
  ExpectOneLineError(Run("client show"), 2, "guid is required");
  ExpectOneLineError(Run("demo --clients 1"), 2, "--clients");
}

}  // namespace
