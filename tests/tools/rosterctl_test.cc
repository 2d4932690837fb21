// rosterctl end to end: every subcommand in a fresh console root, with its
// error for bad input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/util/testutil.h"

namespace {

// Runs the built rosterctl program as a child process and judges it by exit status, standard
// output and standard error. Each test has a scratch folder of its own, and its console root is a
// subfolder that exists only once `init` or the test makes it. A typical test calls Init, fills
// the root with `seed` or a JSON record, then chains commands, each of which sees what the earlier
// ones left on disk. Environment variables set in a test reach the program too, as the child
// inherits them.
struct Result {
  int rc;
  std::string out;
  std::string err;
};

// A file that cannot be opened gives an empty string, the same as an empty file. Tests that care
// about the difference check for existence separately.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class RosterctlTest : public ::testing::Test {
 protected:
  // Every child inherits these, from the caller's shell or from an earlier test in the same
  // process. A trace file set outside would draw lines away from the trace in the console root,
  // which some tests read.
  void SetUp() override {
    unsetenv("ROSTER_TRACE_FILE");
    unsetenv("ROSTER_MODULE_DIR");
  }

  // Runs rosterctl on this test's console root; arguments are shell words.
  // `as` goes before the program (another user, say).
  Result Run(const std::string& args, const std::string& as = "") {
    // Both files are overwritten by the next Run, but their contents are copied into the Result,
    // so an earlier Result stays valid.
    const std::string out = dir_.File("out.txt");
    const std::string err = dir_.File("err.txt");
    // The whole line goes through the shell: arguments with spaces, wildcards or backslashes need
    // their own quotes. The redirections are done by the shell, under the test's own user, even
    // when `as` starts the program as another. Input comes from /dev/null, so a command that reads
    // it gets end of file instead of waiting.
    const std::string command = as + std::string(ROSTERCTL_PATH) + " --root " + Root() + " " +
                                args + " >" + out + " 2>" + err + " </dev/null";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code. A child that was killed gives -1, or
    // 128 and more when the shell reports it, so a crash is never taken for the expected 0, 1 or
    // 2.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
  }

  // Ends in a slash, so callers append file names directly.
  std::string Root() const { return dir_.path() + "console/"; }
  // Replaces a file of that name. The name may lead into a subfolder, such as console/keep.txt,
  // but that folder must exist already. The stream is a temporary, closed at the end of its
  // statement, so the text is on disk before the path is returned.
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_.File(name), std::ios::binary) << text;
    return dir_.File(name);
  }
  // A failed ASSERT leaves only this function: the test is marked as failed, but its remaining
  // lines still run.
  void Init() { ASSERT_EQ(Run("init").rc, 0); }

  roster_test::TempConsoleRoot dir_;  // a scratch folder; the console root is inside it
};

// One line on stderr, a non-zero exit.
void ExpectOneLineError(const Result& r, int rc, const std::string& text) {
  EXPECT_EQ(r.rc, rc) << r.out << r.err;
  EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
  // The first line end must also be the last character. For empty output both sides are npos and
  // equal, so it is the search for `text` above that rejects a silent failure.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

constexpr const char* kClient = R"({"caInfo": {"szClientGUID": "{C-1}",
  "wszComputerName": "PC-ONE", "dwIPAddress": 167772161, "wGroupID": 0, "dwStatus": 2},
  "osInfo": {"wszOSVersion": "Windows 11 Pro"}})";

// Modules come from the folder that ROSTER_MODULE_DIR names. The file contents differ, so the
// checks show which file landed where: rptsvc.dll in the root itself, netenum.dll below
// webconsole/cgi.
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

  // A second init on a complete root succeeds and changes nothing, so it can be repeated.
  r = Run("init");
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(r.out.find("already laid out: nothing changed"), std::string::npos) << r.out;
  r = Run("--json init");
  EXPECT_NE(r.out.find("\"changed\": false"), std::string::npos) << r.out;

  // A module missing from the build is simply not copied.
  unsetenv("ROSTER_MODULE_DIR");
  // This folder was never made. Naming it explicitly is a command line error, even on a root that
  // is laid out already.
  EXPECT_EQ(Run("init --modules " + dir_.File("nowhere")).rc, 2);
}

// The update status that init lays out is one the reader takes: the health
// panel of a fresh root finds its entry, dated today, and traces no failed
// read. An empty file that an earlier layout left is replaced; a recorded
// status is kept.
TEST_F(RosterctlTest, InitLaysOutAnUpdateStatusTheHealthPanelReads) {
  Init();
  const std::string status = Root() + "config/umstatus.dat";
  const std::string trace = Root() + "roster-trace.log";
  // Removes the trace first, so that the lines searched come from this one health run and not from
  // an earlier one. The ASSERT inside ends only the lambda.
  auto expectStatusRead = [&] {
    std::remove(trace.c_str());
    ASSERT_EQ(Run("health").rc, 0);
    const std::string lines = Slurp(trace);
    EXPECT_EQ(lines.find("pfnReadStatusInfo failed."), std::string::npos) << lines;
    EXPECT_NE(lines.find(" 1 roster.dll GetORVHealthSummary roster:"), std::string::npos);
    EXPECT_NE(lines.find("Current - DBDate =  Diff: 0\n"), std::string::npos) << lines;
  };
  expectStatusRead();

  Write("empty", "");
  // Puts an empty file in place of the status file, leaving the rest of the root complete. The
  // init that follows must therefore repair this one file and name it in its output.
  std::rename(dir_.File("empty").c_str(), status.c_str());
  Result r = Run("init");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("update status file  config/umstatus.dat"), std::string::npos) << r.out;
  expectStatusRead();

  // The date is an old one, so if init wrote a fresh status over it, the byte comparison below
  // would show it.
  const std::string recorded = "11\t2026-01-02 03:04:05\t7.1\tUpdate Manager\n";
  Write("recorded", recorded);
  std::rename(dir_.File("recorded").c_str(), status.c_str());
  EXPECT_EQ(Run("init").rc, 0);
  EXPECT_EQ(Slurp(status), recorded);
}

TEST_F(RosterctlTest, InitThatCannotReachItsServerSaysWhyAndLeavesNothing) {
  // No server listens there: libpq's own words reach the error and the
  // trace, the password shows nowhere, and no half-made root stays.
  const std::string trace = dir_.File("trace.log");
  // The trace is sent outside the console root, because the root is expected to be gone after the
  // failure and would take its own trace with it.
  setenv("ROSTER_TRACE_FILE", trace.c_str(), 1);
  // libpq takes a host that begins with a slash as the folder of a Unix socket. The folder does
  // not exist, so the connection fails at once and without a network, and the error names the
  // socket file with the default port 5432.
  const std::string server =
      "host=" + dir_.File("no-server") + " password=s3cret connect_timeout=2";
  Result r = Run("init --database '" + server + "'");
  unsetenv("ROSTER_TRACE_FILE");
#ifdef ROSTER_HAVE_POSTGRES
  const std::string why = "connection to server on socket \"" + dir_.File("no-server") +
                          "/.s.PGSQL.5432\" failed: No such file or directory";
#else
  const std::string why = "this build has no PostgreSQL backend";
#endif
  ExpectOneLineError(r, 1, "cannot be opened: ");
  // The cause is checked in the error and again in the trace, the password in standard output,
  // standard error and the trace.
  EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
  EXPECT_EQ(r.err.find("s3cret"), std::string::npos);
  EXPECT_FALSE(roster_test::FileExists(Root())) << "a half-made root stayed";
  const std::string log = Slurp(trace);
  EXPECT_NE(log.find(why), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
#ifdef ROSTER_HAVE_POSTGRES
  EXPECT_NE(log.find("password=****"), std::string::npos) << log;
#endif

  // In a folder that was there, only what init made goes.
  ASSERT_EQ(mkdir(Root().c_str(), 0755), 0);
  Write("console/keep.txt", "mine");
  EXPECT_EQ(Run("init --database '" + server + "'").rc, 1);
  std::string left;
  for (const auto& e : std::filesystem::directory_iterator(Root())) {
    left += e.path().filename().string() + " ";
  }
  EXPECT_EQ(left, "keep.txt ");
}

// Follows one record of roster.dat from add to delete. Exit status 1 stands for a request that was
// understood but could not be met, such as a missing record or an unreadable file, and 2 for a
// command line that is wrong in itself.
TEST_F(RosterctlTest, TableAddShowSetDelete) {
  Init();
  const std::string rec = Write("rec.json", kClient);
  Result r = Run("table add " + rec);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "added the record with IP 10.0.0.1 in roster.dat\n");
  // The IP address is the key: adding a record with an address already in the table replaces that
  // record. That is why the same command answers differently the second time.
  EXPECT_EQ(Run("table add " + rec).out, "replaced the record with IP 10.0.0.1 in roster.dat\n");

  r = Run("table list");
  EXPECT_NE(r.out.find("0      10.0.0.1  PC-ONE"), std::string::npos) << r.out;
  // The stored name is PC-ONE, so a lookup by name ignores case.
  EXPECT_NE(Run("table show --name pc-one").out.find("Windows 11 Pro"), std::string::npos);
  r = Run("--json table show --index 0");
  EXPECT_NE(r.out.find("\"guid\": \"{C-1}\""), std::string::npos) << r.out;
  r = Run("--format record table show --index 0");
  EXPECT_NE(r.out.find("\"szClientGUID\": \"{C-1}\""), std::string::npos) << r.out;

  const std::string os = Write("os.json", R"({"wszOSVersion": "Windows Server 2022"})");
  // With --part os the file needs to hold only the OS fields.
  ASSERT_EQ(Run("table set --ip 10.0.0.1 --part os " + os).rc, 0);
  EXPECT_NE(Run("table show --ip 10.0.0.1").out.find("Windows Server 2022"), std::string::npos);

  // Bad input: a missing file, malformed JSON, an unknown key, a key clash.
  ExpectOneLineError(Run("table add " + dir_.File("missing.json")), 1, "cannot read");
  ExpectOneLineError(Run("table add " + Write("bad.json", "{\"caInfo\": [")), 1, "malformed JSON");
  ExpectOneLineError(Run("table show --ip 10.0.0.9"), 1, "no record with IP 10.0.0.9");
  // The record in the file has 10.0.0.1. An address on the command line that disagrees with the
  // record is refused, so neither of the two addresses is silently preferred.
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

// A check only reports: exit status 0 for a consistent table, 1 for one that is not. It takes the
// table of the console root or any file named to it.
TEST_F(RosterctlTest, CheckReportsWithoutChanging) {
  Init();
  ASSERT_EQ(Run("table add " + Write("rec.json", kClient)).rc, 0);
  Result r = Run("table check");
  EXPECT_EQ(r.rc, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("duplicate IPs    none"), std::string::npos) << r.out;

  // Three records under a header that says five, with 100 bytes left over. All three share an
  // address, giving [0,1,2], and the first two a name, giving [0,1].
  const std::string bad = Write("bad.dat", TableBytes(3, "ACCT", 5, 100));
  r = Run("table check " + bad);
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("header count     5"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("records          3 by its length"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("partial record   100 bytes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("10.0.0.1 at [0,1,2]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("dup at [0,1]"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("not consistent"), std::string::npos);
  // Built again from the same arguments, so the check must have left every byte as it was.
  EXPECT_EQ(Slurp(bad), TableBytes(3, "ACCT", 5, 100));

  // The magic is compared with its case: lower-case letters make the file no table at all.
  ExpectOneLineError(Run("table check " + Write("lower.dat", TableBytes(1, "acct", 1, 0))), 1,
                     "magic 'acct' instead of 'ACCT'");
  ExpectOneLineError(Run("table check " + Write("short.dat", "ACC")), 1, "shorter than its header");
  ExpectOneLineError(Run("table check " + dir_.File("none.dat")), 1, "cannot read");
}

// A damaged roster.dat: the list warns and shows every whole record; a
// repair writes a consistent table and keeps the damaged one.
TEST_F(RosterctlTest, DamagedTableIsListedWholeAndRepaired) {
  Init();
  // Four whole records (the fourth repeats the second's name), a header
  // that counts two, and a cut-off fifth.
  std::string bytes("ACCT", 4);
  const int count = 2;
  bytes.append(reinterpret_cast<const char*>(&count), 4);
  const char* names[] = {"PC-A", "PC-B", "PC-C", "pc-b"};
  for (int i = 0; i < 4; ++i) {
    CLIENTTABLEREC rec = roster_test::MakeRecord("{T}", names[i], 0x0A000001 + i, i + 1);
    bytes.append(reinterpret_cast<const char*>(&rec), sizeof(rec));
  }
  bytes.append(100, 'x');
  const std::string table = Root() + "roster.dat";
  std::ofstream(table, std::ios::binary) << bytes;

  Result r = Run("table list");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("roster.dat holds 4 whole records (and 100 bytes more) but its header "
                       "counts 2"),
            std::string::npos)
      << r.err;
  for (const char* name : names) EXPECT_NE(r.out.find(name), std::string::npos) << name;

  // Refused while another process holds the table.
  const int lock = open((Root() + "roster.lck").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(lock, 0);
  // An flock belongs to the open file that took it, so the test's lock stands in the way of the
  // one rosterctl asks for in its own process. The table must be untouched after the refusal.
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  ExpectOneLineError(Run("table repair"), 1, "another process holds roster.dat");
  EXPECT_EQ(Slurp(table), bytes);
  // Closing the descriptor gives the lock back; the repair below needs it free.
  close(lock);

  r = Run("table repair");
  ASSERT_EQ(r.rc, 0) << r.err;
  // Of PC-A, PC-B, PC-C and pc-b the last repeats the second, as names are compared without case.
  // The earlier record stays, so 4 - 1 = 3 are kept.
  EXPECT_NE(r.out.find("3 records kept of 4 whole ones (1 duplicates of a key dropped, 100 "
                       "partial bytes cut; the header said 2)"),
            std::string::npos)
      << r.out;
  r = Run("table check");
  EXPECT_EQ(r.rc, 0) << r.out << r.err;
  r = Run("table list");
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("PC-C"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("pc-b"), std::string::npos) << r.out;
  // The damaged file is kept, byte for byte.
  bool kept = false;
  // The name has a suffix that the test cannot predict, so the folder is searched for the prefix.
  // rfind with position 0 matches at the start of the name only.
  for (const auto& entry : std::filesystem::directory_iterator(Root())) {
    if (entry.path().filename().string().rfind("roster.dat.damaged-", 0) == 0) {
      kept = Slurp(entry.path().string()) == bytes;
    }
  }
  EXPECT_TRUE(kept);
}

TEST_F(RosterctlTest, ClientAddShowListMoveMergeDelete) {
  Init();
  // Client i goes to group i % 3 when two groups are asked for besides group 0, so of clients 0 to
  // 5 group 2 gets 2 and 5.
  ASSERT_EQ(Run("seed -n 6 -g 2").rc, 0);
  const std::string rec = Write("rec.json", kClient);
  Result r = Run("client add " + rec);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "added client {C-1}\n");

  EXPECT_NE(Run("client show {C-1}").out.find("PC-ONE"), std::string::npos);
  r = Run("client list --group 2");
  // The space after the name ends it, so SEED-PC-2 is not found inside a longer name such as
  // SEED-PC-20.
  EXPECT_NE(r.out.find("SEED-PC-2 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SEED-PC-5 "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SEED-PC-1 "), std::string::npos) << r.out;
  // The odd seed clients are disconnected. The quotes keep the shell from expanding the asterisk,
  // and PC-ONE is ruled out by its name as well as by its connected status.
  r = Run("client list --status disconnected --name 'seed-*'");
  EXPECT_NE(r.out.find("SEED-PC-3 "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SEED-PC-2 "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("PC-ONE"), std::string::npos) << r.out;

  // The console moves the client; a report that keeps its group leaves the move.
  ASSERT_EQ(Run("client move {C-1} --group 2").rc, 0);
  const std::string report = Write(
      "report.json",
      std::string(kClient).replace(std::string(kClient).find("Windows 11"), 10, "Windows 12"));
  // A merge compares the report with the previous record. Only the OS version differs between
  // them, so only that is taken from the report. The group is 0 in both, which means the client
  // did not change it, and the stored 2 survives.
  r = Run("--json client merge {C-1} --previous " + rec + " --report " + report);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("\"version\": \"Windows 12 Pro\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"groupId\": 2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"policyId\": 2"), std::string::npos) << r.out;

  // The replication side is a side of its own.
  ASSERT_EQ(Run("client merge {C-1} --report " + rec + " --replication").rc, 0);
  EXPECT_NE(Run("client show {C-1} --replication").out.find("Windows 11 Pro"), std::string::npos);

  // Bad input writes nothing.
  ExpectOneLineError(Run("client show {NOPE}"), 1, "no client {NOPE}");
  ExpectOneLineError(Run("client move {NOPE} --group 1"), 1, "no client {NOPE}");
  ExpectOneLineError(Run("client move {C-1} --group 9"), 1, "no group 9");
  // A group ID is a 16-bit field. The value is refused instead of being cut to 70000 - 65536 =
  // 4464, and the whole record with it, as the next check shows.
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

// Bytes that are not UTF-8, stored or given on the command line, come out
// of --json as U+FFFD: a change that was made is reported as made, and a
// failure is still one JSON line, never an abort.
TEST_F(RosterctlTest, JsonOfTextsThatAreNotUtf8) {
  Init();
  // "{ODD" 0xFF 0xFE "}" and zeros to the field's 40 bytes.
  const std::string guid = "7b4f4444fffe7d" + std::string(2 * 33, '0');
  const std::string rec = Write("odd.json", R"({"caInfo": {"szClientGUID": {"raw": ")" + guid +
                                                R"("}, "wszComputerName": "ODD", "wGroupID": 0}})");
  // Each of the two bad bytes becomes a U+FFFD of its own; they are not folded into one.
  const std::string replaced = "{ODD\xEF\xBF\xBD\xEF\xBF\xBD}";
  Result r = Run("--json client add " + rec);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["guid"], replaced);
  // The raw bytes on the command line have to match the stored GUID as they are. The replacement
  // is made only for the output, so the text shown here could not be used to name the client
  // again.
  r = Run("--json client move '{ODD\xFF\xFE}' --group 0");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["guid"], replaced);
  r = Run("--json client delete '{ODD\xFF\xFE}'");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["deleted"], replaced);

  // Two kinds of failure that repeat the operator's bytes in their message: a GUID that is not
  // stored and a path that cannot be read.
  for (const char* args : {"--json client show '{\xFF}'", "--json client add '/no/\xFF.json'"}) {
    r = Run(args);
    EXPECT_EQ(r.rc, 1) << args;
    ASSERT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(nlohmann::json::parse(r.err)["error"].get<std::string>().find("\xEF\xBF\xBD"),
              std::string::npos)
        << r.err;
  }
  // A search text that is no UTF-8 is refused as a wrong command line, instead of answering with
  // an empty list.
  ExpectOneLineError(Run("client list --os 'Win\xFF'"), 2, "--os is not UTF-8");
}

// Before init, commands that need a laid out root say so and fail. Seeding works only once, since
// a second run would meet the clients of the first.
TEST_F(RosterctlTest, SeedRefusesExistingClientsAndTraceFilters) {
  ExpectOneLineError(Run("seed -n 3"), 1, "run `rosterctl init` first");
  ExpectOneLineError(Run("client show {X}"), 1, "is not laid out");
  ExpectOneLineError(Run("table list"), 1, "is not laid out");
  Init();
  // All 20 clients go to the database, and --flat puts 4 of them in roster.dat as well.
  Result r = Run("seed -n 20 -g 3 --flat 4");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("20 clients added; 4 written to roster.dat"), std::string::npos) << r.out;
  ExpectOneLineError(Run("seed -n 3"), 1, "exists already: nothing added");
  // A prefix of 28 characters is refused before anything is added.
  ExpectOneLineError(Run("seed -p 0123456789012345678901234567"), 2, "--prefix");
  // The root's own trace keeps errors only, unless a level asks for more.
  EXPECT_EQ(Run("trace --function AddClientTableRecByIP --level 2").out, "(none)\n");
  // Set for this one command only. Without it no level 2 line reaches the trace, and the filter
  // below would find nothing, as it did before.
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

// Lists longer than a page of the database and a block of the table: every
// client once, in order, aligned; JSON in the form of one whole document.
TEST_F(RosterctlTest, LongListsStreamEveryClientInOrder) {
  Init();
  constexpr int kClients = 2500;  // three batches of the seeder, five pages, three blocks
  Result r = Run("seed -n " + std::to_string(kClients) + " -g 3");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("2500 clients added"), std::string::npos) << r.out;

  r = Run("client list");
  ASSERT_EQ(r.rc, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  // The position of the heading is remembered, so that every address can be checked to begin in
  // the same column.
  const size_t ipColumn = line.find("IP");
  int n = 0;
  while (std::getline(lines, line)) {
    // Client lines begin with the brace of the GUID. The first line that does not ends the loop
    // and stays in `line`, where it is compared afterwards.
    if (line.rfind("{", 0) != 0) break;  // the count line
    char guid[64];
    // The last group of a seeded GUID is the client's number padded to 12 digits. `n` is therefore
    // both the count so far and the number expected next, so a client that is missing, repeated or
    // out of order stops the test at its line.
    std::snprintf(guid, sizeof(guid), "{5EED0000-0000-4000-8000-%012d}", n);
    ASSERT_EQ(line.rfind(guid, 0), 0u) << "line " << n << ": " << line;
    ASSERT_EQ(line.find("10.0."), ipColumn) << "line " << n << ": " << line;
    ++n;
  }
  EXPECT_EQ(n, kClients);
  EXPECT_EQ(line, "2500 clients");

  r = Run("--json client list");
  ASSERT_EQ(r.rc, 0) << r.err;
  const nlohmann::ordered_json all = nlohmann::ordered_json::parse(r.out);
  ASSERT_EQ(all.size(), static_cast<size_t>(kClients));
  EXPECT_EQ(all[kClients - 1]["computerName"], "SEED-PC-2499");
  // Parsing and writing the document again gives the same text only if the output had exactly this
  // indentation. ordered_json is needed here, as it keeps the keys in the order read, where the
  // plain type sorts them.
  EXPECT_EQ(r.out, all.dump(2) + "\n");
  r = Run("--json client list --group 9");  // no such group: an error, not an empty list
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out, "");

  // No seeded client has been away for more than 399 hours, so 24 gives a filled list and 999 an
  // empty one. Both have to come out in the same form.
  for (const char* args :
       {"--json prune --hours 24 --dry-run", "--json prune --hours 999 --dry-run"}) {
    r = Run(args);
    ASSERT_EQ(r.rc, 0) << r.err;
    const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(r.out);
    EXPECT_EQ(r.out, doc.dump(2) + "\n") << args;
  }
  // Seed client i has been away (i * 13) % 400 hours when i is odd.
  int away = 0;
  // Adds 1 for each client that is over the limit. Client 1 was away 13 hours and stays, client 3
  // was away 39 and counts, client 31 has 403 % 400 = 3 and stays. The comparison is strict, like
  // the "more than" of prune.
  for (int i = 1; i < kClients; i += 2) away += (i * 13) % 400 > 24;
  r = Run("prune --hours 24 --dry-run");
  EXPECT_NE(r.out.find(std::to_string(away) + " clients would be removed"), std::string::npos)
      << r.out.substr(r.out.size() - 200);
}

// Moves clients between groups and then changes a group's policy, with counts that build on each
// other. Clients 0 to 11 over four groups give three to a group, so the order of the commands
// matters.
TEST_F(RosterctlTest, GroupMoveClientsAndSetPolicy) {
  Init();
  ASSERT_EQ(Run("seed -n 12 -g 3").rc, 0);  // client i in group i % 4, group g with policy g

  // Clients 2, 6 and 10 move. They had policy 2 and now get policy 3, so each is marked to fetch
  // it.
  Result r = Run("group move-clients --from 2 --to 3");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("moved 3 clients from group 2 to group 3; policy 3 is not group 2's (2): "
                       "3 have a policy update pending"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Run("client list --group 2").out, "(none)\n");
  r = Run("client show {5EED0000-0000-4000-8000-000000000006}");
  EXPECT_NE(r.out.find("GROUP            3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("TASKS            policy update (0x8)\n"), std::string::npos) << r.out;
  // The first move emptied group 2. An empty group is reported as such and is no error, unlike a
  // group that does not exist.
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
  // A group without clients still takes the new policy.
  EXPECT_EQ(Run("group set-policy --group 2 --policy 8").out,
            "group 2: policy 2 -> 8; 0 of its 0 clients have a policy update pending\n");

  ExpectOneLineError(Run("group move-clients --from 3 --to 9"), 1,
                     "no group 9 in the client database");
  ExpectOneLineError(Run("group move-clients --from 9 --to 3"), 1,
                     "no group 9 in the client database");
  ExpectOneLineError(Run("group move-clients --from 3 --to 3"), 2,
                     "--from and --to are both group 3");
  // A number that cannot be read, or a policy above 65535, is a wrong command line and gives 2. A
  // well-formed group that the database lacks gives 1.
  ExpectOneLineError(Run("group move-clients --from x --to 3"), 2, "not a group ID");
  ExpectOneLineError(Run("group set-policy --group 9 --policy 1"), 1, "no group 9");
  ExpectOneLineError(Run("group set-policy --group 3 --policy 70000"), 2, "not a policy ID");
  ExpectOneLineError(Run("group set-policy --group 3"), 2, "--policy is required");
}

// An empty console is no failure of the command: it exits with 0 and carries the dashboard's error
// inside its output.
TEST_F(RosterctlTest, SummaryShowsBothFiguresAndTheDisconnectedList) {
  ExpectOneLineError(Run("summary"), 1, "is not laid out");
  Init();
  Result r = Run("summary");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("has no protected client to count"), std::string::npos) << r.out;
  EXPECT_EQ(nlohmann::ordered_json::parse(Run("--json summary").out)["dashboardError"]["value"],
            11);

  ASSERT_EQ(Run("seed -n 10 -g 2").rc, 0);  // the odd clients are disconnected
  // Clients 1, 3, 5, 7 and 9 are disconnected. The limit of 2 shows the first two, so SEED-PC-5
  // must be absent while the heading still gives the full number.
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
  for (const char* figure : {"\"total\": 10", "\"connected\": 5", "\"disconnected\": 5",
                             "\"all\": 10", "\"computerName\": \"SEED-PC-9\""}) {
    EXPECT_NE(r.out.find(figure), std::string::npos) << figure << "\n" << r.out;
  }
  // A limit of 0 lists all of them, and a negative one leaves the list out of the JSON entirely.
  EXPECT_EQ(Run("--json summary --limit -1").out.find("disconnectedClients"), std::string::npos);

  ExpectOneLineError(Run("summary --hours -5"), 2, "--hours");
  ExpectOneLineError(Run("summary --hours many"), 2, "--hours");
}

// All ten seeded clients are managed machines, which makes the share 10 of 10, or 100 percent. The
// spacing is part of the expected text, so a change in the column widths shows up here.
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
  const nlohmann::ordered_json health = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(health["managedClients"]["count"], 10) << r.out;
  EXPECT_EQ(health["managedClients"]["percent"], 100) << r.out;

  ExpectOneLineError(Run("health --hours x"), 2, "--hours");
  // The network enumerator is one of the modules the panel needs.
  std::remove((Root() + "webconsole/cgi/netenum.dll").c_str());
  // Without the module the panel fails as a whole, with no figures that leave out the machines it
  // would have counted.
  ExpectOneLineError(Run("health"), 1, "the health summary cannot be read");
}

// The last connection, `hours` hours ago, as an ISO date in UTC (the tests
// run with TZ=UTC, as the library reads the time in the process's zone).
std::string ConnectedAgo(double hours) {
  // A negative number of hours gives a time in the future. The product is cut to whole seconds.
  const time_t t = std::time(nullptr) - static_cast<time_t>(hours * 3600);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", std::gmtime(&t));
  return text;
}

// Builds the record as text. GUID and computer name both come from `name`, as {P-name} and
// PC-name, so a test can find a client by either. An empty `lastConnection` leaves the field out
// altogether, which makes a client that has no connection time.
std::string InactivityClient(const std::string& name, const std::string& lastConnection,
                             int type = 1) {
  std::string json = R"({"caInfo": {"szClientGUID": "{P-)" + name +
                     R"(}", "wszComputerName": "PC-)" + name + R"(", "dwClientType": )" +
                     std::to_string(type);
  if (!lastConnection.empty()) json += R"(, "stLastConnection": ")" + lastConnection + "\"";
  return json + "}}";
}

// The dry run and the real run are held against the same table of cases, so a client that one of
// them treats differently from the other fails the test.
TEST_F(RosterctlTest, PruneRemovesWhatTheDryRunListsAndWritesItsEvents) {
  // The child inherits the zone. The times are written in UTC without a zone mark and would be
  // shifted by the local offset otherwise.
  setenv("TZ", "UTC", 1);
  Init();
  struct Case {
    const char* name;
    std::string lastConnection;
    int type;
    bool goes;
  };
  // Ages are compared in whole hours. The fractions leave room for a slow run: 48.5 stays at 48
  // for another half hour and 49.2 at 49 for another 48 minutes.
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
    // The comparison turns "found" into true or false and wants it equal to `goes`, so one line
    // covers both the clients that must be listed and those that must not.
    EXPECT_EQ(r.out.find(std::string("PC-") + c.name + " ") != std::string::npos, c.goes)
        << c.name << "\n"
        << r.out;
    // After a dry run every client is still there, also those it listed.
    EXPECT_EQ(Run(std::string("client show {P-") + c.name + "}").rc, 0) << c.name;
  }

  // The lines "removed {...}" for single clients appear only with --verbose; the loop below relies
  // on them.
  r = Run("--verbose prune --hours 48");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("2 clients removed (inactive for more than 48 hours)"), std::string::npos)
      << r.out;
  for (const Case& c : cases) {
    EXPECT_EQ(r.out.find(std::string("removed {P-") + c.name + "}") != std::string::npos, c.goes)
        << c.name << "\n"
        << r.out;
    EXPECT_EQ(Run(std::string("client show {P-") + c.name + "}").rc, c.goes ? 1 : 0) << c.name;
  }
  // The first run left nobody over the limit, so a repeated prune succeeds and has nothing to do.
  EXPECT_EQ(Run("prune --hours 48").out,
            "no client inactive for more than 48 hours: nothing removed\n");

  r = Run("--json events");
  ASSERT_EQ(r.rc, 0) << r.err;
  // The days in the text come from the limit, 48 / 24 = 2, and not from the client's own age:
  // PC-OLD was away for 200 hours, which would be 8 days.
  EXPECT_NE(
      r.out.find("\"text\": \"Client ‘PC-OLD’ is inactive for 2 days and has been removed.\""),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Client ‘PC-PAST’ is inactive"), std::string::npos) << r.out;
  // One event for each client removed, PAST and OLD; the dry runs before wrote none.
  EXPECT_EQ(nlohmann::ordered_json::parse(r.out)["count"], 2) << r.out;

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
  // The limit itself is included: 10:00:00Z finds the entry of that second, one second later does
  // not. 11:00+01:00 is the same moment as 10:00Z. Read from the end, the entry of 1 January comes
  // before that of 2 January, so a count of 2 requires the search to go on past an entry that is
  // too old.
  for (const auto& [since, count] :
       std::vector<std::pair<std::string, int>>{{"2026-01-02", 2},
                                                {"2026-01-02T10:00:00Z", 2},
                                                {"2026-01-02T10:00:01", 1},
                                                {"2026-01-02T11:00+01:00", 2},
                                                {"2026-01-03 08:30", 1},
                                                {"2027-01-01", 0}}) {
    r = Run("--json events --since '" + since + "'");
    EXPECT_EQ(r.rc, 0) << since << r.err;
    EXPECT_EQ(nlohmann::ordered_json::parse(r.out)["count"], count) << since << "\n" << r.out;
  }
  EXPECT_EQ(nlohmann::ordered_json::parse(Run("--json events -n 1").out)["events"][0],
            nlohmann::ordered_json::parse(R"({"time": "2026-01-03T08:30:00Z",
              "type": {"value": 1, "name": "inactive client removed"}, "text": "the newest\tone"})"));

  // In turn: no date at all, a day the calendar lacks, an hour beyond 23, and a good time followed
  // by other characters.
  for (const char* bad : {"yesterday", "2026-02-30", "2026-01-02T25:00", "2026-01-02T10:00Zjunk"}) {
    ExpectOneLineError(Run(std::string("events --since '") + bad + "'"), 2,
                       "--since takes an ISO time");
  }
  // The events are read through this module, so without it the command fails even though the log
  // is still there.
  std::remove((Root() + "rptsvc.dll").c_str());
  ExpectOneLineError(Run("events"), 1, "no rptsvc.dll in the console root");
}

// `events -n 3` reads a large log from its end: its peak resident size on a
// 64 MiB log stays within a few MiB of its size on a log of three entries.
TEST_F(RosterctlTest, EventsOnALargeLogHoldWhatTheyShow) {
  Init();
  // Starts the program directly, without Run and its shell, so that wait4 reports the memory of
  // this one child. On Linux ru_maxrss is in KiB.
  auto peakKiB = [&] {
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(ROSTERCTL_PATH, ROSTERCTL_PATH, "--root", Root().c_str(), "events", "-n", "3",
            static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit ends the child at once; returning would run the rest of
      // the tests a second time in the copy.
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
  // Clients 0 to 2 have numbers of one digit, so their lines are equally long. With L characters
  // before the line end, three lines take 3 * (L + 1) = 3 * L + 3 bytes.
  Write("console/serverevents.log", lines.substr(0, lines.find('\n') * 3 + 3));
  const long small = peakKiB();
  {
    // The block closes the stream, so all 64 copies of the text, each a little over 1 MiB, are in
    // the file before the program is measured.
    std::ofstream out(Root() + "serverevents.log", std::ios::binary);
    for (int m = 0; m < 64; ++m) out << lines;
  }
  const long large = peakKiB();
  // The allowance is 8 MiB in KiB, an eighth of the log. Reading the file whole would go far
  // beyond it.
  EXPECT_LT(large, small + 8 * 1024) << small << " KiB on three entries";
}

TEST_F(RosterctlTest, DbBackupAndRestore) {
  Init();
  ASSERT_EQ(Run("seed -n 5 -g 1").rc, 0);
  const std::string copy = dir_.File("copy.db");
  Result r = Run("db backup " + copy);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "backed the client database up to " + copy + " (5 clients now)\n");

  // Deleted after the backup was made, so only a restore that really took effect can bring the
  // client back and the count to 5.
  ASSERT_EQ(Run("client delete {5EED0000-0000-4000-8000-000000000003}").rc, 0);
  r = Run("--json db restore " + copy);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("\"clients\": 5"), std::string::npos) << r.out;
  EXPECT_EQ(Run("client show {5EED0000-0000-4000-8000-000000000003}").rc, 0);

  ExpectOneLineError(Run("db restore " + dir_.File("missing.db")), 1, "cannot read");
  // 8192 bytes that are no database. The live one must survive each of the refused restores; the
  // list at the end of the test confirms it.
  ExpectOneLineError(Run("db restore " + Write("junk.db", std::string(8192, 'j'))), 1,
                     "failed, nothing changed");
  ExpectOneLineError(Run("db restore " + Root() + "config/clientdb.db"), 2,
                     "is the live client database, one of its files");
  // A copy of an older version (SQLite's user version, bytes 60 to 63) says how to restore it.
  std::ifstream in(copy, std::ios::binary);
  std::string older((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Makes sure that the four bytes to be replaced exist.
  ASSERT_GT(older.size(), 64u);
  // The header stores this number with the highest byte first, so the bytes 0, 0, 0, 1 stand for
  // version 1. The length has to be given, as the text would otherwise end at its first zero byte.
  older.replace(60, 4, std::string("\0\0\0\1", 4));
  ExpectOneLineError(Run("db restore " + Write("older.db", older)), 1,
                     "a copy made by an older version is put in place of config/clientdb.db");
  ExpectOneLineError(Run("db restore " + Write("empty.db", "")), 1,
                     "it is not a client database of this console (database error 40: ");
  ExpectOneLineError(Run("db backup " + dir_.File("no/such/folder.db")), 1, "backing the client");
  ExpectOneLineError(Run("db backup 'a\\b.db'"), 2, "with a backslash");
  EXPECT_EQ(Run("client list").out.find("(none)"), std::string::npos);  // still all there
}

// Two rules with different exit statuses. An existing file is kept unless --force is given, with
// status 1, while the live database and its folder are refused with 2 whether forced or not.
TEST_F(RosterctlTest, DbBackupKeepsAnExistingFileAndNeverWritesOverTheLiveFiles) {
  Init();
  ASSERT_EQ(Run("seed -n 5 -g 1").rc, 0);
  const std::string copy = Write("kept.db", "an older copy");
  ExpectOneLineError(Run("db backup " + copy), 1, copy + " exists: give --force to replace it");
  EXPECT_EQ(Slurp(copy), "an older copy");
  ASSERT_EQ(Run("db backup --force " + copy).rc, 0);
  // Every SQLite database file begins with these 15 characters, so the old text was replaced by a
  // real copy.
  EXPECT_EQ(Slurp(copy).substr(0, 15), "SQLite format 3");

  const std::string live = Root() + "config/clientdb.db";
  // A link outside the configuration folder that leads to the live journal. It has to be judged by
  // where it points, as its own name and place give nothing away.
  ASSERT_EQ(std::system(("ln -s " + live + "-journal " + dir_.File("journal-link")).c_str()), 0);
  // The last target is a new name, refused only because it lies in the configuration folder.
  for (const std::string& target :
       {live, live + "-wal", live + "-shm", dir_.File("journal-link"), Root() + "config/new.db"}) {
    ExpectOneLineError(Run("db backup --force " + target), 2,
                       "is the live client database, one of its files (-wal, -shm, -journal) or "
                       "in the configuration folder (database error 42: ");
  }
  EXPECT_EQ(Run("client show {5EED0000-0000-4000-8000-000000000004}").rc, 0);
  EXPECT_NE(Run("--json summary").out.find("5"), std::string::npos);
}

// A console root that this user cannot write (as root: rosterctl run as
// nobody): the client database is read, and writes name the reason.
TEST_F(RosterctlTest, AReadOnlyRootIsStillRead) {
  Init();
  ASSERT_EQ(Run("seed -n 3 -g 1").rc, 0);
  const std::string copies = dir_.File("copies/");
  // The copies folder is open to everyone, and the scratch folder can be entered by everyone, so
  // that the other user can reach the root and has a place to write. Only the console root loses
  // its write permission.
  ASSERT_EQ(std::system(("mkdir -m 0777 " + copies + " && chmod 0755 " + dir_.path() +
                         " && chmod -R a-w " + Root())
                            .c_str()),
            0);
  // Permission bits do not hold back the superuser. Run as root, the test therefore starts the
  // program under the unprivileged ID 65534; for an ordinary user the removed bits are enough.
  const std::string as =
      geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const std::string guid = "{5EED0000-0000-4000-8000-000000000002}";
  Result r = Run("client show " + guid, as);
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("SEED-PC-2"), std::string::npos) << r.out;
  EXPECT_EQ(Run("summary", as).rc, 0);
  ExpectOneLineError(Run("client show {NOPE}", as), 1, "no client {NOPE}");
  // A backup only reads the live database and writes elsewhere, so it works on a root that takes
  // no writes.
  r = Run("db backup " + copies + "copy.db", as);
  EXPECT_EQ(r.rc, 0) << r.err;
  const std::string readOnly =
      "(database error 15: a read or write failed, the disk is full, or "
      "the file or its folder is read-only)";
  ExpectOneLineError(Run("client delete " + guid, as), 1,
                     "failed: the database takes no writes " + readOnly);
  ExpectOneLineError(Run("client move " + guid + " --group 0", as), 1, readOnly);
  ExpectOneLineError(Run("db restore " + copies + "copy.db", as), 1,
                     "nothing changed: database error 15");
  // Gives the write permission back, without which an ordinary user could not delete the files in
  // these folders.
  std::system(("chmod -R u+w " + Root()).c_str());
  EXPECT_EQ(Run("client show " + guid).rc, 0);
}

// A database that cannot be read is no missing client: every GUID command
// names the database's error.
TEST_F(RosterctlTest, ClientCommandsTellAnUnreadableDatabaseFromAMissingClient) {
  Init();
  ASSERT_EQ(Run("seed -n 3 -g 1").rc, 0);
  const std::string guid = "{5EED0000-0000-4000-8000-000000000002}";
  // Asked first while the database is whole, to show the answer that the damaged one must not
  // give.
  ExpectOneLineError(Run("client show {NOPE}"), 1, "no client {NOPE}");
  // Another program's id in the file's header (offset 68): every call of
  // the library answers 40, and leaves the file as it is.
  {
    // Opened for reading and writing together, which keeps the contents; opening for writing alone
    // would empty the file. The block closes it before the program looks at it.
    std::fstream file(Root() + "config/clientdb.db",
                      std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(68);
    file.write("ELSE", 4);
    ASSERT_TRUE(file.good());
  }
  const std::string why =
      "cannot be read (database error 40: not a client database of this console)";
  for (const std::string& command :
       {"client show " + guid, "client delete " + guid, "client move " + guid + " --group 1",
        "client show --replication " + guid}) {
    const Result r = Run(command);
    ExpectOneLineError(r, 1, why);
    EXPECT_EQ(r.err.find("no client"), std::string::npos) << command << ": " << r.err;
  }
}

// Init is not called here: help and command line errors have to work without a console root that
// is laid out.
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
                          "table repair",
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
                          "group list",
                          "group move-clients",
                          "group set-policy",
                          "summary",
                          "prune",
                          "events"}) {
    // The first entry is the program itself, without a subcommand.
    const Result r = Run(std::string(cmd) + " --help");
    EXPECT_EQ(r.rc, 0) << cmd;
    EXPECT_NE(r.out.find("Usage:"), std::string::npos) << cmd;
  }
  ExpectOneLineError(Run("frobnicate"), 2, "see --help");
  ExpectOneLineError(Run("client show"), 2, "guid is required");
  ExpectOneLineError(Run("demo --clients 1"), 2, "--clients");
}

// What an operator takes for granted: the version, a hint for a slip, GUIDs
// checked, one line for a long change unless asked, errors as JSON.
TEST_F(RosterctlTest, CommandLineHelpsAnOperator) {
  Result r = Run("--version");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out.rfind("rosterctl ", 0), 0u) << r.out;

  struct Slip {
    const char* args;
    const char* said;
  };
  // Commands, nested commands and options each get a suggestion for a near miss. Nothing resembles
  // the last one, so its expected text holds no suggestion.
  const Slip slips[] = {
      {"sumary", "unknown command `sumary` (did you mean `rosterctl summary`?)"},
      {"group move-client --from 1 --to 2",
       "unknown command `move-client` (did you mean `rosterctl group move-clients`?)"},
      {"summary --hour 3", "unknown option `--hour` (did you mean `--hours`?)"},
      {"--jsn summary", "unknown option `--jsn` (did you mean `--json`?)"},
      {"frobnicate", "unknown command `rosterctl frobnicate`"},
  };
  for (const Slip& slip : slips) ExpectOneLineError(Run(slip.args), 2, slip.said);

  // Under --json a failure is one JSON object; the exit status stays.
  r = Run("--json sumary");
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.err.rfind("{\"error\":\"unknown command `sumary`", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\"exitStatus\":2}"), std::string::npos) << r.err;

  Init();
  // Text in braces is taken as a GUID whatever is inside, as {C-1} in other tests. Text without
  // both braces has to be in the canonical form.
  ExpectOneLineError(Run("client show notaguid"), 2,
                     "not a GUID: notaguid (give {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
  ExpectOneLineError(Run("client delete {unclosed"), 2, "not a GUID");
  ASSERT_EQ(Run("seed -n 8 -g 2").rc, 0);
  // The canonical form without braces names the stored client.
  r = Run("client show 5EED0000-0000-4000-8000-000000000003");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("{5EED0000-0000-4000-8000-000000000003}"), std::string::npos) << r.out;

  // A bulk change says one line; --verbose lists every client; --quiet nothing.
  r = Run("group move-clients --from 1 --to 2");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  r = Run("--verbose group move-clients --from 2 --to 1");
  EXPECT_NE(r.out.find("POLICY UPDATE PENDING"), std::string::npos) << r.out;
  r = Run("--quiet group move-clients --from 1 --to 2");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "");
  ExpectOneLineError(Run("--quiet --verbose summary"), 2, "not both");

  // The groups, and a missing one named as such.
  r = Run("group list");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("GROUP  NAME"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n2      "), std::string::npos) << r.out;
  r = Run("--json group list");
  EXPECT_NE(r.out.find("\"count\": 3"), std::string::npos) << r.out;    // groups 0, 1, 2
  EXPECT_NE(r.out.find("\"clients\": 0"), std::string::npos) << r.out;  // 1 moved out
  ExpectOneLineError(Run("client list --group 9"), 1, "no group 9 in the client database");
}

// The client list as an operator narrows it: search, sort, limit, a count,
// and the state and task bits by name.
TEST_F(RosterctlTest, ClientListSearchesSortsAndCounts) {
  Init();
  ASSERT_EQ(Run("seed -n 30 -g 3").rc, 0);
  Result r = Run("client list --limit 3");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("\n30 clients, 3 shown\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  connected (0x2)  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  disconnected (0x0)  "), std::string::npos) << r.out;

  // The same text finds the same clients in the order added and sorted.
  for (const char* args : {"client list --search PC-2", "client list --search pc-2 --sort name"}) {
    r = Run(args);
    ASSERT_EQ(r.rc, 0) << args << r.err;
    EXPECT_NE(r.out.find("\n11 clients\n"), std::string::npos) << args << r.out;  // 2, 20-29
  }
  // The search covers addresses as well as names: client 17 has the address 10.0.0.17.
  r = Run("client list --search 10.0.0.17");
  EXPECT_NE(r.out.find("SEED-PC-17 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n1 client\n"), std::string::npos) << r.out;

  // Descending order begins with 29, 28, 27. The offset of 1 skips 29 and the limit of 2 ends
  // after 27. The count line gives the position from 1, hence 2.
  r = Run("client list --sort name --desc --limit 2 --offset 1");
  ASSERT_EQ(r.rc, 0) << r.err;
  std::istringstream lines(r.out);
  std::string header, first, second, count;
  std::getline(lines, header);
  std::getline(lines, first);
  std::getline(lines, second);
  std::getline(lines, count);
  // Natural order: after SEED-PC-29, not after SEED-PC-9.
  EXPECT_NE(first.find("SEED-PC-28 "), std::string::npos) << r.out;
  EXPECT_NE(second.find("SEED-PC-27 "), std::string::npos) << r.out;
  EXPECT_EQ(count, "30 clients, 2 shown from position 2");

  // The dashboard's bars: each signature age lists what the summary counts.
  const nlohmann::ordered_json summary =
      nlohmann::ordered_json::parse(Run("--json summary --hours 48").out)["clients"];
  const std::pair<const char*, const char*> kBars[] = {{"upToDate", "upToDate"},
                                                       {"72to186", "outdated72To186Hours"},
                                                       {"186to360", "outdated186To360Hours"},
                                                       {"360plus", "outdated360HoursOrMore"}};
  for (const auto& [bar, figure] : kBars) {
    r = Run(std::string("--json client list --hours 48 --updated ") + bar);
    ASSERT_EQ(r.rc, 0) << bar << r.err;
    EXPECT_EQ(nlohmann::ordered_json::parse(r.out).size(), summary[figure]) << bar;
  }
  // Both conditions must hold. SEED-PC-5 has this OS and is left out for lack of the protection,
  // SEED-PC-9 meets both.
  r = Run("client list --os \"Windows 11 Pro\" --security-protection --sort name");
  EXPECT_NE(r.out.find("SEED-PC-9 "), std::string::npos) << r.out;  // 1, 5, 9, ...: every third
  EXPECT_EQ(r.out.find("SEED-PC-5 "), std::string::npos) << r.out;
  ExpectOneLineError(Run("client list --updated soon"), 2,
                     "--updated takes upToDate, 72to186, 186to360, 360plus, outdated or protected: "
                     "soon");
  ExpectOneLineError(Run("client list --hours 72"), 2, "--hours requires --updated");

  r = Run("--json client list --search SEED-PC-28");
  const nlohmann::ordered_json found = nlohmann::ordered_json::parse(r.out);
  ASSERT_EQ(found.size(), 1u) << r.out;
  EXPECT_EQ(found[0]["status"]["names"], nlohmann::ordered_json::array({"connected"})) << r.out;
  EXPECT_EQ(found[0]["offlineTasks"]["names"], nlohmann::ordered_json::array()) << r.out;
  ExpectOneLineError(Run("client list --sort size"), 2, "--sort takes name, guid");
  ExpectOneLineError(Run("client list --desc"), 2, "go with --sort");
}

TEST_F(RosterctlTest, PruneSaysOneLineUnlessAskedAndCountsInJson) {
  Init();
  ASSERT_EQ(Run("seed -n 6").rc, 0);
  // Half the seeded clients last connected an hour or more ago.
  Result r = Run("prune --hours 0");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find(" clients removed (inactive for more than 0 hours)"), std::string::npos)
      << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_EQ(r.out.find("removed {"), std::string::npos) << r.out;
  r = Run("--quiet prune --hours 0");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "");
  r = Run("--json prune --hours 0");
  EXPECT_NE(r.out.find("\"count\": 0"), std::string::npos) << r.out;
  r = Run("--json prune --hours 0 --dry-run");
  EXPECT_EQ(nlohmann::ordered_json::parse(r.out)["count"], 0) << r.out;
}

// A context is a name for a console root in the configuration file. It takes the place of --root,
// and giving both is an error.
TEST_F(RosterctlTest, ContextsNameConsoleRoots) {
  const std::string lab = dir_.File("lab/");
  // `context` has to stand before the first heading in brackets: in TOML a key after a heading
  // belongs to that table.
  const std::string config = Write("rosterctl.toml",
                                   "# two consoles\ncontext = \"lab\"\n"
                                   "[contexts.lab]\nroot = \"" +
                                       lab + "\"\n[contexts.other]\nroot = \"" + Root() + "\"\n");
  // Run cannot be used here, as it adds --root to every command, which would clash with --context
  // and hide the default one.
  auto run = [&](const std::string& args) {
    const std::string out = dir_.File("out.txt");
    const std::string err = dir_.File("err.txt");
    const std::string command = std::string(ROSTERCTL_PATH) + " --config " + config + " " + args +
                                " >" + out + " 2>" + err + " </dev/null";
    const int status = std::system(command.c_str());
    return Result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
  };
  // Could name a root of its own, so it is removed to let the default context decide.
  unsetenv("ROSTER_CONSOLE_ROOT");
  ASSERT_EQ(run("--context lab init").rc, 0);
  struct stat st;
  EXPECT_EQ(stat((lab + "config").c_str(), &st), 0);
  // The default context when nothing else names a root.
  Result r = run("seed -n 2");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(run("--context lab client list").out.find("SEED-PC-1"), std::string::npos);
  r = run("context list");
  EXPECT_NE(r.out.find("*  lab"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("other"), std::string::npos) << r.out;

  ExpectOneLineError(run("--context lba summary"), 2,
                     "no context lba in " + config + " (did you mean lab?)");
  ExpectOneLineError(run("--context lab --root /tmp summary"), 2, "not both");
  // Overwrites the file that `config` names. The misspelt key is reported with its full path
  // instead of being ignored, which would leave the context without a root.
  Write("rosterctl.toml", "[contexts.lab]\nrot = \"/x\"\n");
  ExpectOneLineError(run("context list"), 1, "unknown setting contexts.lab.rot");
}

// Completions and the man page come from the command definitions: every
// subcommand is in each.
TEST_F(RosterctlTest, CompletionsAndManPageCoverEveryCommand) {
  const Result bash = Run("completion bash");
  ASSERT_EQ(bash.rc, 0) << bash.err;
  const std::string script = Write("rosterctl.bash", bash.out);
  // With -n bash only parses the script, so this finds syntax errors and runs nothing.
  EXPECT_EQ(std::system(("bash -n " + script).c_str()), 0);
  // Completing `rosterctl group m` in bash itself.
  const std::string probe =
      Write("probe.sh", "source " + script +
                            "\nCOMP_WORDS=(rosterctl group m); COMP_CWORD=2; _rosterctl; echo "
                            "\"${COMPREPLY[*]}\"\n");
  const std::string out = dir_.File("probe.txt");
  ASSERT_EQ(std::system(("bash " + probe + " >" + out).c_str()), 0);
  EXPECT_EQ(Slurp(out), "move-clients\n");

  const Result zsh = Run("completion zsh");
  EXPECT_EQ(zsh.out.rfind("#compdef rosterctl\n", 0), 0u);
  const Result man = Run("man");
  EXPECT_EQ(man.out.rfind(".TH ROSTERCTL 1", 0), 0u);
  for (const char* cmd : {"init", "table list", "client merge", "group move-clients", "summary",
                          "prune", "events", "db backup", "context list"}) {
    // In both scripts each command appears as a quoted case label, so the closing parenthesis
    // keeps "table list" from matching a longer name.
    EXPECT_NE(bash.out.find(std::string("'") + cmd + "')"), std::string::npos) << cmd;
    EXPECT_NE(zsh.out.find(std::string("'") + cmd + "')"), std::string::npos) << cmd;
    std::string roff;  // a hyphen is "\-" in roff
    for (const char* c = cmd; *c != '\0'; ++c) {
      if (*c == '-') roff.push_back('\\');
      roff.push_back(*c);
    }
    EXPECT_NE(man.out.find(".SS \"rosterctl " + roff + "\""), std::string::npos) << cmd;
  }
  ExpectOneLineError(Run("completion fish"), 2, "fish");
}

}  // namespace

// --json is the readable form; --format record is the byte-exact one, and
// a record shown, deleted and added again shows the same bytes.
TEST_F(RosterctlTest, TheRecordFormRoundTripsAndTheReadableFormIsRefusedAsARecord) {
  Init();
  ASSERT_EQ(Run("seed -n 3 -g 2").rc, 0);
  const std::string guid = "{5EED0000-0000-4000-8000-000000000001}";
  const Result shown = Run("--format record client show " + guid);
  ASSERT_EQ(shown.rc, 0) << shown.err;
  EXPECT_NE(shown.out.find("\"caInfo\""), std::string::npos) << shown.out;
  const std::string file = Write("record.json", shown.out);
  ASSERT_EQ(Run("client delete " + guid).rc, 0);
  ASSERT_EQ(Run("client add " + file).rc, 0);
  // The text is compared in full, so a field lost or altered on the way through the file would
  // show, also one that the readable form leaves out.
  EXPECT_EQ(Run("--format record client show " + guid).out, shown.out);
  // With clients 0 to 2 only one name contains SEED-PC-1. The option is written with an equals
  // sign here and with a space above; both are accepted.
  const nlohmann::ordered_json listed =
      nlohmann::ordered_json::parse(Run("--format=record client list --search SEED-PC-1").out);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], nlohmann::ordered_json::parse(shown.out));

  const Result readable = Run("--json client show " + guid);
  ASSERT_EQ(readable.rc, 0) << readable.err;
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(readable.out);
  EXPECT_EQ(j["guid"], guid);
  EXPECT_EQ(j["ip"], "10.0.0.1");
  // The readable form has other keys and cannot be turned back into a record. It is recognised and
  // named as such, so that an operator who saved the wrong form learns why it is refused.
  ExpectOneLineError(Run("client add " + Write("readable.json", readable.out)), 2,
                     "this is the readable form of a client");
  ExpectOneLineError(Run("--format yaml summary"), 2, "--format");
}
