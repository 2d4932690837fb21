// The index of the keyed operations against the plain scan: on random
// operations, every result, out-buffer, trace line (with its source line)
// and the file's bytes are the same with the index as without it (a second
// root with ROSTER_TABLE_INDEX=off); and another process that overwrites a
// record (same size, the modification time set back as if in the same
// clock tick), deletes or appends behind the index's back is seen by the
// next answer.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "roster/roster.h"
#include "tests/table/table_fixture.h"

namespace roster {
namespace {

using namespace roster_test;

// Each step's result, the out-buffer of a getter, and what was traced.
struct Seen {
  int result = -1;
  Bytes out;
  std::vector<TraceLine> lines;
  bool operator==(const Seen&) const = default;
};

class TableIndexTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    setenv("ROSTER_CONSOLE_ROOT", root_.path().c_str(), 1);  // not the plain one
  }

  // A step on the indexed table, or on the plain one with the index off.
  Seen On(bool indexed, const std::function<int(Bytes*)>& step) {
    setenv("ROSTER_CONSOLE_ROOT", (indexed ? root_ : plain_).path().c_str(), 1);
    if (indexed) {
      unsetenv("ROSTER_TABLE_INDEX");
    } else {
      setenv("ROSTER_TABLE_INDEX", "off", 1);
    }
    Traces::Clear();
    Seen seen;
    seen.result = step(&seen.out);
    seen.lines = Traces::All();
    unsetenv("ROSTER_TABLE_INDEX");
    setenv("ROSTER_CONSOLE_ROOT", root_.path().c_str(), 1);
    return seen;
  }

  // The step on both tables: the same results, traces and bytes.
  void Both(const std::string& what, const std::function<int(Bytes*)>& step) {
    SCOPED_TRACE(what);
    const Seen indexed = On(true, step);
    const Seen plain = On(false, step);
    EXPECT_EQ(indexed.result, plain.result);
    EXPECT_EQ(indexed.out, plain.out);
    EXPECT_EQ(indexed.lines, plain.lines);
    EXPECT_EQ(Read(root_), Read(plain_));
  }

  static Bytes Read(const TempConsoleRoot& root) {
    const std::string path = root.File("roster.dat");
    return FileExists(path) ? ReadFileBytes(path) : Bytes{};
  }

  // Runs `step` in a child process on the indexed table; with `sameTick`,
  // a write that kept the file's length sets its modification time back
  // to what it was, as a write within the same clock tick would leave it.
  void BehindTheBack(const std::function<void()>& step, bool sameTick) {
    const std::string path = TablePath();
    struct stat before = {};
    const bool existed = stat(path.c_str(), &before) == 0;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      step();
      struct stat after = {};
      if (sameTick && existed && stat(path.c_str(), &after) == 0 &&
          after.st_size == before.st_size && after.st_ino == before.st_ino) {
        const timespec times[2] = {before.st_atim, before.st_mtim};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  TempConsoleRoot plain_;
};

// The keys of the random steps: few of them, so that they repeat, and
// names that differ only in the case of A-Z.
constexpr DWORD kIps[] = {1, 2, 3, 4, 5, 6};
const char* const kNames[] = {"pc0", "pc1", "PC1", "pc2", "Pc3", "pc4"};

struct Step {
  std::string what;
  std::function<int(Bytes*)> run;
  bool writes;
};

Step RandomStep(std::mt19937& rng) {
  const DWORD ip = kIps[rng() % 6];
  const std::string name = kNames[rng() % 6];
  const std::u16string wname = W(name);
  const CLIENTTABLEREC rec = Rec(name, ip, static_cast<uint32_t>(rng()));
  const unsigned position = rng() % 8;
  const auto out = [](Bytes* o, const void* p, size_t n, int r) {
    if (r != 0) o->assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    return r;
  };
  const std::string key = " " + name + " " + std::to_string(ip);
  switch (rng() % 12) {
    case 0:
    case 1:
      return {"add by IP" + key, [=](Bytes*) { return int{AddClientTableRecByIP(ip, &rec)}; },
              true};
    case 2:
      return {"add by name" + key,
              [=](Bytes*) { return int{AddClientTableRecByName(wname.c_str(), &rec)}; }, true};
    case 3:
      return {"set by IP" + key, [=](Bytes*) { return int{SetClientTableRecByIP(ip, &rec)}; },
              true};
    case 4:
      // The agent part carries both keys: the record's name and IP change.
      return {"set agent by name" + key,
              [=](Bytes*) { return int{SetClientAgentInfoByName(wname.c_str(), &rec.caInfo)}; },
              true};
    case 5:
      return {"set OS by IP" + key,
              [=](Bytes*) { return int{SetClientOSInfoByIP(ip, &rec.osInfo)}; }, true};
    case 6:
      return {"delete" + key,
              [=](Bytes*) {
                return int{(ip & 1) != 0 ? DeleteClientTableRecByIP(ip)
                                         : DeleteClientTableRecByName(wname.c_str())};
              },
              true};
    case 7:
      return {"get by name" + key,
              [=](Bytes* o) {
                CLIENTTABLEREC got;
                return out(o, &got, sizeof(got), GetClientTableRecByName(wname.c_str(), &got));
              },
              false};
    case 8:
      return {"AV by name" + key,
              [=](Bytes* o) {
                AVINFO got;
                return out(o, &got, sizeof(got), GetClientAVInfoByName(wname.c_str(), &got));
              },
              false};
    case 9:
      return {"position " + std::to_string(position),
              [=](Bytes* o) {
                CLIENTTABLEREC got;
                return out(o, &got, sizeof(got), GetClientTableRec(position, &got));
              },
              false};
    default:
      return {"get by IP" + key,
              [=](Bytes* o) {
                CLIENTTABLEREC got;
                return out(o, &got, sizeof(got), GetClientTableRecByIP(ip, &got));
              },
              false};
  }
}

TEST_F(TableIndexTest, RandomStepsAnswerAsThePlainScan) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int i = 0; i < 300 && !HasFailure(); ++i) {
      const Step step = RandomStep(rng);
      const unsigned other = rng() % 16;
      if (step.writes && other < 3) {
        // Another process writes the indexed table, the plain one gets
        // the same write here.
        BehindTheBack([&] { step.run(nullptr); }, other == 0);
        On(false, step.run);
        EXPECT_EQ(Read(root_), Read(plain_)) << "behind the back: " << step.what;
      } else if (other == 3 && Read(root_).size() >= 8) {
        // A torn append left by a writer that stopped: part of a record
        // behind the last one, and the counter raised as a writer does.
        Bytes torn = Read(root_);
        torn.resize(torn.size() + 100, 0x5A);
        WriteTable(torn);
        WriteFileBytes(plain_.File("roster.dat"), torn);
      } else {
        Both(step.what, step.run);
      }
    }
    for (const TempConsoleRoot* r : {&root_, &plain_}) std::remove(r->File("roster.dat").c_str());
  }
}

// What another process did is in the next answer, however little of the
// file's stamp it changed.
TEST_F(TableIndexTest, AnotherProcessWritingBehindTheIndexIsSeen) {
  const CLIENTTABLEREC a = Rec("alpha", 10, 1), b = Rec("beta", 20, 2), c = Rec("gamma", 30, 3);
  for (const CLIENTTABLEREC* r : {&a, &b})
    ASSERT_EQ(AddClientTableRecByIP(r->caInfo.dwIPAddress, r), 1);
  CLIENTTABLEREC got;
  const auto lookups = [&] {
    std::vector<int> found;
    // The keys that come and go first: a reader that finds a record that
    // no longer has its key scans anew, one that finds nothing cannot.
    for (DWORD ip : {30u, 40u, 10u, 20u}) found.push_back(GetClientTableRecByIP(ip, &got));
    for (const char* name : {"gamma", "delta", "alpha", "BETA"}) {
      found.push_back(GetClientTableRecByName(W(name).c_str(), &got));
    }
    return found;
  };
  const auto plain = [&] {
    setenv("ROSTER_TABLE_INDEX", "off", 1);
    const std::vector<int> found = lookups();
    unsetenv("ROSTER_TABLE_INDEX");
    return found;
  };
  ASSERT_EQ(lookups(), plain());  // the index is made

  // beta becomes gamma at 30 in place: same length, same modification time.
  CLIENTTABLEREC b2 = c;
  BehindTheBack([&] { SetClientTableRecByName(W("beta").c_str(), &b2); }, true);
  EXPECT_EQ(lookups(), (std::vector<int>{1, 0, 1, 0, 1, 0, 1, 0}));
  EXPECT_EQ(lookups(), plain());

  // A delete replaces the file; an append makes it longer.
  BehindTheBack([&] { DeleteClientTableRecByIP(10); }, true);
  EXPECT_EQ(lookups(), (std::vector<int>{1, 0, 0, 0, 1, 0, 0, 0}));
  const CLIENTTABLEREC d = Rec("delta", 40, 4);
  BehindTheBack([&] { AddClientTableRecByIP(40, &d); }, true);
  EXPECT_EQ(lookups(), (std::vector<int>{1, 1, 0, 0, 1, 1, 0, 0}));
  EXPECT_EQ(lookups(), plain());
  // The adds here see it too: a new key goes behind delta, not over it.
  ASSERT_EQ(AddClientTableRecByIP(20, &b), 1);
  EXPECT_EQ(ReadTable(), TableBytes(3, {b2, d, b}));
}

}  // namespace
}  // namespace roster
