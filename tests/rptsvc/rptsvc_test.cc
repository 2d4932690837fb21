// rptsvc.dll loaded by path, as roster loads it: report handlers, the
// server event log they append to, its reader, and several processes
// appending at once.
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console/rptsvc/rptsvc.h"
#include "platform/port.h"
#include "tests/console/console_testing.h"
#include "tests/util/testutil.h"

namespace {

using roster_test::U;

// Loads the module by path, looks up its three exported functions and drives them as a host
// program would. An event goes in through a handler's function table, lands as a line in
// serverevents.log under a temporary console root, and comes back through a callback that fills a
// vector of Entry. A handler has to be created before its functions are called and is given back
// with the type it was made with. Some tests compare the raw bytes of the log as well as what the
// reader returns, so a matching mistake in writer and reader would still show.
struct Entry {
  int64_t time;
  DWORD type;
  std::u16string text;
};

// The context is the address of the caller's vector, passed as an integer. The text is copied into
// a std::u16string, so an Entry stays valid after the reader moves on. Returning 0 at the
// millionth entry ends a read that would otherwise not stop.
BOOLEAN ROSTER_CALL Collect(uintptr_t context, const SERVEREVENTREC* e) {
  auto* out = reinterpret_cast<std::vector<Entry>*>(context);
  out->push_back({e->tTime, e->dwEventType, e->strMessage});
  return out->size() < 1000000 ? 1 : 0;
}

// Stores the entry and then asks the reader to stop, whatever Collect answered.
BOOLEAN ROSTER_CALL StopAfterOne(uintptr_t context, const SERVEREVENTREC* e) {
  Collect(context, e);
  return 0;
}

class RptsvcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("ROSTER_MODULE_DIR");
    ASSERT_NE(dir, nullptr);
    module_ = port::LoadLibraryExW(U(std::string(dir) + "/rptsvc.dll").c_str(), nullptr,
                                   port::kLoadWithAlteredSearchPath);
    ASSERT_NE(module_, nullptr) << port::GetLastError();
    create_ = reinterpret_cast<PFNCREATEREPORTOBJECT>(
        port::GetProcAddress(module_, kCreateReportObjectName));
    free_ =
        reinterpret_cast<PFNFREEREPORTOBJECT>(port::GetProcAddress(module_, kFreeReportObjectName));
    read_ = reinterpret_cast<PFNREADSERVEREVENTLOG>(
        port::GetProcAddress(module_, kReadServerEventLogName));
    readNewest_ = reinterpret_cast<PFNREADSERVEREVENTLOG>(
        port::GetProcAddress(module_, kReadServerEventLogNewestFirstName));
    ASSERT_TRUE(create_ && free_ && read_ && readNewest_);
  }
  void TearDown() override {
    if (module_ != nullptr) {
      EXPECT_EQ(port::FreeLibrary(module_), 1);
    }
  }

  IReportHandler* Create() {
    void* handler = nullptr;
    EXPECT_EQ(create_(kReportObjectHandler, &handler), 1);
    return static_cast<IReportHandler*>(handler);
  }
  // Hands one event to a new handler and gives the handler back.
  BOOLEAN Add(int64_t time, DWORD type, const char16_t* text, DWORD* result = nullptr) {
    IReportHandler* h = Create();
    if (h == nullptr) return 0;
    const SERVEREVENTREC event{time, type, text};
    DWORD out = 0xFFFF;
    const BOOLEAN ok = h->ops->AddReportDataValues(h, kReportDataServerEvent, &event, &out);
    if (result != nullptr) *result = out;
    EXPECT_EQ(free_(kReportObjectHandler, h), 1);
    return ok;
  }
  std::vector<Entry> Read() {
    std::vector<Entry> entries;
    DWORD error = 0;
    EXPECT_EQ(read_(Collect, reinterpret_cast<uintptr_t>(&entries), &error), 1) << error;
    return entries;
  }
  std::vector<Entry> ReadNewest() {
    std::vector<Entry> entries;
    DWORD error = 0;
    EXPECT_EQ(readNewest_(Collect, reinterpret_cast<uintptr_t>(&entries), &error), 1) << error;
    return entries;
  }
  std::string LogText(const std::string& name = "serverevents.log") {
    std::ifstream in(root_.File(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  roster_test::TempConsoleRoot root_;
  port::HMODULE module_ = nullptr;
  PFNCREATEREPORTOBJECT create_ = nullptr;
  PFNFREEREPORTOBJECT free_ = nullptr;
  PFNREADSERVEREVENTLOG read_ = nullptr;
  PFNREADSERVEREVENTLOG readNewest_ = nullptr;
};

TEST_F(RptsvcTest, HandlersAreMadeAndGivenBackByType) {
  IReportHandler* h = Create();
  ASSERT_NE(h, nullptr);
  // Every position holds a function; those not implemented fail.
  const auto* slots = reinterpret_cast<void* const*>(h->ops);
  // Walks the function table as an array of plain pointers, which works only while
  // IReportHandlerOps holds nothing but function pointers.
  for (size_t k = 0; k < sizeof(IReportHandlerOps) / sizeof(void*); ++k) {
    EXPECT_NE(slots[k], nullptr) << k;
  }
  EXPECT_EQ(h->ops->Reserved0(h), 0);
  EXPECT_EQ(h->ops->Reserved19(h), 0);
  EXPECT_EQ(h->ops->Reserved8(h), 0);
  // A refused free must leave the handler alive: the next call, with the right type, still
  // succeeds.
  EXPECT_EQ(free_(1000, h), 0);  // not the type it was made with
  EXPECT_EQ(free_(kReportObjectHandler, h), 1);
  EXPECT_EQ(free_(kReportObjectHandler, h), 0);  // given back already
  EXPECT_EQ(port::GetLastError(), port::kErrorInvalidHandle);
  EXPECT_EQ(free_(kReportObjectHandler, nullptr), 0);

  // Starts as a non-null value to prove that a failed create clears the output.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(create_(7, &other), 0);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(create_(kReportObjectHandler, nullptr), 0);
}

// A refused event whose handler is then refused too (given back as another
// type): the module gives the handler back when it is unloaded, which the
// AddressSanitizer build's leak check at exit would show otherwise.
TEST_F(RptsvcTest, AHandlerNotGivenBackGoesWithTheModule) {
  IReportHandler* h = Create();
  ASSERT_NE(h, nullptr);
  const SERVEREVENTREC refused{0, 1, nullptr};
  DWORD out = 0;
  EXPECT_EQ(h->ops->AddReportDataValues(h, kReportDataServerEvent, &refused, &out), 0);
  EXPECT_EQ(free_(1000, h), 0);
  void* cloud = nullptr;
  EXPECT_EQ(create_(1000, &cloud), 1);  // one of each type left
  EXPECT_EQ(port::FreeLibrary(module_), 1);
  module_ = nullptr;
}

TEST_F(RptsvcTest, AppendsOneLinePerEventAndReadsItBack) {
  DWORD result = 0xFFFF;
  EXPECT_EQ(Add(1767225600, 1, u"Client \u2018pc-1\u2019 removed.", &result), 1);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(Add(1767225601, 9, u"two\nlines \\ here"), 1);
  // 1767225600 seconds after 1970 is midnight UTC on 2026-01-01. Tabs separate time, type and
  // text, and the text is stored as UTF-8.
  EXPECT_EQ(LogText(),
            "2026-01-01T00:00:00Z\t1\tClient \xE2\x80\x98pc-1\xE2\x80\x99 removed.\n"
            "2026-01-01T00:00:01Z\t9\ttwo\\nlines \\\\ here\n");
  const std::vector<Entry> entries = Read();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].time, 1767225600);
  EXPECT_EQ(entries[0].type, 1u);
  EXPECT_EQ(entries[0].text, u"Client \u2018pc-1\u2019 removed.");
  EXPECT_EQ(entries[1].text, u"two\nlines \\ here");

  std::vector<Entry> one;
  // Stopping early counts as success, and the error pointer may be null.
  EXPECT_EQ(read_(StopAfterOne, reinterpret_cast<uintptr_t>(&one), nullptr), 1);
  EXPECT_EQ(one.size(), 1u);
}

TEST_F(RptsvcTest, RefusedEventsLeaveTheLogAlone) {
  IReportHandler* h = Create();
  const SERVEREVENTREC good{0, 1, u"x"};
  const SERVEREVENTREC noText{0, 1, nullptr};
  // This is 10000-01-01T00:00:00Z, the first second whose year no longer fits in four digits.
  const SERVEREVENTREC tooLate{253402300800, 1, u"x"};
  struct Case {
    DWORD kind;
    const SERVEREVENTREC* event;
  };
  for (const Case& c :
       {Case{5, &good}, Case{kReportDataServerEvent, nullptr},
        Case{kReportDataServerEvent, &noText}, Case{kReportDataServerEvent, &tooLate}}) {
    DWORD out = 0;
    EXPECT_EQ(h->ops->AddReportDataValues(h, c.kind, c.event, &out), 0);
    EXPECT_EQ(out, 87u);
  }
  EXPECT_EQ(free_(kReportObjectHandler, h), 1);
  // The refusals come before the log is opened for writing, so not even an empty file is left.
  EXPECT_FALSE(roster_test::FileExists(root_.File("serverevents.log")));
  EXPECT_TRUE(Read().empty());  // no log yet: no entries

  // Without the console root there is no place for the log, and both writing and reading report
  // 203.
  roster_test::ScopedEnv none("ROSTER_CONSOLE_ROOT", std::nullopt);
  DWORD result = 0;
  EXPECT_EQ(Add(0, 1, u"x", &result), 0);
  EXPECT_EQ(result, 203u);
  DWORD error = 0;
  std::vector<Entry> entries;
  EXPECT_EQ(read_(Collect, reinterpret_cast<uintptr_t>(&entries), &error), 0);
  EXPECT_EQ(error, 203u);
  // The root is still unset here, yet the answer is 87 and not 203: the callback is checked first.
  EXPECT_EQ(read_(nullptr, 0, &error), 0);
  EXPECT_EQ(error, 87u);
}

// This process neither links the client database library nor exports
// stand-ins for it. Loading the module for an event maps none of it; a
// count opens it when it runs.
TEST_F(RptsvcTest, HealthCountsOpenTheDatabaseLibraryWhenTheyRun) {
  // RTLD_NOLOAD finds the library only if it is already mapped. A hit still adds a reference, so
  // dlclose gives it back; otherwise the probe itself would keep the library loaded.
  auto loaded = [] {
    void* handle = dlopen(CLIENTDB_SONAME, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
  };
  // Holds only while nothing earlier in this process has mapped the library.
  EXPECT_FALSE(loaded());
  EXPECT_EQ(Add(1767225600, 1, u"x"), 1);
  EXPECT_FALSE(loaded());
  IReportHandler* h = Create();
  ASSERT_NE(h, nullptr);
  DWORD count = 99;
  DWORD error = 0;
  EXPECT_EQ(h->ops->GetReportData(h, &count, &error), 1) << error;
  EXPECT_EQ(count, 0u);  // a new console has no clients
  EXPECT_EQ(free_(kReportObjectHandler, h), 1);
}

// A line that a writer left unfinished (a crash, a kill) is cut back by
// the next writer: it never becomes an entry.
TEST_F(RptsvcTest, EntryAfterACutOffWriteStaysWhole) {
  roster_test::WriteFileBytes(root_.File("serverevents.log"),
                              {'2', '0', '2', '6', '-', '0', '1', '\t'});
  EXPECT_EQ(Add(1767225600, 1, u"after"), 1);
  EXPECT_EQ(LogText(), "2026-01-01T00:00:00Z\t1\tafter\n");
  const std::vector<Entry> entries = Read();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text, u"after");
}

// A real torn append: a writer held at the file size limit writes part of
// its line and is killed by SIGXFSZ. What it wrote ("...\t1\tClient ") would
// read as an entry of its own once another line feed ended it.
TEST_F(RptsvcTest, AppendTornAtTheFileSizeLimitNeverBecomesAnEntry) {
  ASSERT_EQ(Add(1767225600, 1, u"first"), 1);
  const std::string first = LogText();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const rlim_t limit = first.size() + 30;  // the next line's head and "Client "
    const rlimit size{limit, limit};
    setrlimit(RLIMIT_FSIZE, &size);
    Add(1767225601, 1, u"Client \u2018pc-9\u2019 is inactive for 7 days and has been removed.");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  EXPECT_EQ(LogText(), first + "2026-01-01T00:00:01Z\t1\tClient ");

  std::vector<Entry> entries = Read();  // a line not ended is no entry
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(Add(1767225602, 1, u"second"), 1);
  EXPECT_EQ(LogText(), first + "2026-01-01T00:00:02Z\t1\tsecond\n");
  entries = ReadNewest();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text, u"second");
  EXPECT_EQ(entries[1].text, u"first");
}

// A log that is a link (to a file outside the root, say), not a regular
// file, or someone else's file is neither written nor read.
TEST_F(RptsvcTest, LinkedOrForeignLogsAreRefused) {
  const std::string outside = root_.File("outside.txt");
  roster_test::WriteFileBytes(outside, {'k', 'e', 'e', 'p', '\n'});
  const std::string log = root_.File("serverevents.log");
  struct Case {
    const char* name;
    std::function<void()> make;
    DWORD error;
  };
  const Case cases[] = {
      {"link", [&] { ASSERT_EQ(symlink(outside.c_str(), log.c_str()), 0); },
       port::kErrorCantResolveFilename},
      {"dangling link", [&] { ASSERT_EQ(symlink("nowhere", log.c_str()), 0); },
       port::kErrorCantResolveFilename},
      {"pipe", [&] { ASSERT_EQ(mkfifo(log.c_str(), 0600), 0); }, port::kErrorAccessDenied},
      {"foreign",
       [&] {
         roster_test::WriteFileBytes(log, {});
         ASSERT_EQ(chown(log.c_str(), 65534, 65534), 0);
       },
       port::kErrorAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "foreign" && geteuid() != 0) continue;  // needs chown
    std::filesystem::remove(log);
    c.make();
    DWORD result = 0;
    EXPECT_EQ(Add(1767225600, 1, u"Client \u2018evil\u2019", &result), 0);
    EXPECT_EQ(result, c.error);
    std::vector<Entry> entries;
    DWORD error = 0;
    EXPECT_EQ(readNewest_(Collect, reinterpret_cast<uintptr_t>(&entries), &error), 0);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(read_(Collect, reinterpret_cast<uintptr_t>(&entries), &error), 0);
    EXPECT_EQ(error, c.error);
    if (std::string(c.name) == "dangling link") {
      EXPECT_FALSE(roster_test::FileExists(root_.File("nowhere")));
    }
  }
  EXPECT_EQ(LogText("outside.txt"), "keep\n");
  // A linked older generation is refused too.
  std::filesystem::remove(log);
  ASSERT_EQ(Add(1767225600, 1, u"x"), 1);
  ASSERT_EQ(symlink(outside.c_str(), (log + ".1").c_str()), 0);
  DWORD error = 0;
  std::vector<Entry> entries;
  EXPECT_EQ(readNewest_(Collect, reinterpret_cast<uintptr_t>(&entries), &error), 0);
  EXPECT_EQ(error, port::kErrorCantResolveFilename);
}

// Past the size setting the log moves to serverevents.log.1, the older
// generations one up, the fourth off the end; both readers follow them.
TEST_F(RptsvcTest, RotatesBySizeKeepingThreeGenerations) {
  roster_test::ScopedEnv cap("ROSTER_EVENT_LOG_MAX_BYTES", "1000");
  constexpr int kEvents = 200;  // 38 bytes a line: 26 to a file
  for (int k = 0; k < kEvents; ++k) {
    char text[16];
    std::snprintf(text, sizeof text, "event %05d", k);
    ASSERT_EQ(Add(1767225600 + k, 1, U(text).c_str()), 1);
  }
  for (const char* name :
       {"serverevents.log", "serverevents.log.1", "serverevents.log.2", "serverevents.log.3"}) {
    const std::string text = LogText(name);
    EXPECT_GT(text.size(), 0u) << name;
    EXPECT_LE(text.size(), 1000u) << name;
    EXPECT_EQ(text.back(), '\n') << name;
  }
  EXPECT_FALSE(roster_test::FileExists(root_.File("serverevents.log.4")));
  const std::vector<Entry> newest = ReadNewest();
  const std::vector<Entry> oldest = Read();
  ASSERT_EQ(newest.size(), oldest.size());
  ASSERT_GE(newest.size(), 3u * 26);
  for (size_t i = 0; i < newest.size(); ++i) {
    EXPECT_EQ(newest[i].time, 1767225600 + kEvents - 1 - static_cast<int64_t>(i));
    EXPECT_EQ(oldest[newest.size() - 1 - i].time, newest[i].time);
  }
  std::vector<Entry> one;
  EXPECT_EQ(readNewest_(StopAfterOne, reinterpret_cast<uintptr_t>(&one), nullptr), 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].text, u"event 00199");
}

// Several processes append long entries at once: none is lost, none is
// interleaved with another.
TEST_F(RptsvcTest, ProcessesAppendingAtOnceLoseNothing) {
  constexpr int kProcesses = 8;
  constexpr int kEach = 60;
  // Writer and checker both build the text here. Process 2 at k = 8 gives "p2-8:" followed by 3000
  // + 97 * 1 = 3097 letters 'c', so a mixed-in piece from another process shows as a wrong letter.
  auto text = [](int p, int k) {
    std::u16string t = U("p" + std::to_string(p) + "-" + std::to_string(k) + ":");
    t.append(3000 + 97 * static_cast<size_t>(k % 7), static_cast<char16_t>(u'a' + p));
    return t;
  };
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    // The child inherits the loaded module and the function pointers, so it can use them without
    // loading again.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Failures are counted and passed on in the exit status, because a GoogleTest failure
      // recorded in the child would not reach the parent.
      int failed = 0;
      for (int k = 0; k < kEach; ++k) {
        const std::u16string t = text(p, k);
        void* h = nullptr;
        if (!create_(kReportObjectHandler, &h)) {
          ++failed;
          continue;
        }
        auto* handler = static_cast<IReportHandler*>(h);
        // The type carries the process number and the time carries k, so the parent can work out
        // which text belongs to an entry.
        const SERVEREVENTREC event{1767225600 + k, static_cast<DWORD>(p), t.c_str()};
        DWORD out = 0;
        if (!handler->ops->AddReportDataValues(handler, kReportDataServerEvent, &event, &out)) {
          ++failed;
        }
        free_(kReportObjectHandler, h);
      }
      // _exit skips TearDown and the fixture's destructors, which are the parent's to run.
      _exit(failed == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<Entry> entries = Read();
  EXPECT_EQ(entries.size(), static_cast<size_t>(kProcesses * kEach));
  std::set<std::u16string> seen;
  for (const Entry& e : entries) {
    const int p = static_cast<int>(e.type);
    const int k = static_cast<int>(e.time - 1767225600);
    // Checked before text() is called, so a damaged entry stops the test instead of producing a
    // meaningless comparison.
    ASSERT_TRUE(p >= 0 && p < kProcesses && k >= 0 && k < kEach);
    EXPECT_EQ(e.text, text(p, k));
    seen.insert(e.text);
  }
  // The prefix makes the 8 * 60 = 480 texts distinct, so a set of that size rules out an entry
  // that was written twice in place of a lost one.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kProcesses * kEach));
  // Every line of the file is an entry: nothing torn.
  size_t lines = 0;
  // The texts hold no newline, so the newlines in the file count its lines.
  for (char c : LogText()) lines += c == '\n';
  EXPECT_EQ(lines, static_cast<size_t>(kProcesses * kEach));
}

// Writers in several processes rotate a small log while this process reads
// it newest first: every reading sees, of each writer, an unbroken run of
// its newest entries, nothing twice and nothing out of order.
TEST_F(RptsvcTest, ReadersFollowRotationsMadeByOtherProcesses) {
  roster_test::ScopedEnv cap("ROSTER_EVENT_LOG_MAX_BYTES", "4096");
  constexpr int kProcesses = 4;
  constexpr int kEach = 300;
  constexpr int64_t kBase = 1767225600;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failed = 0;
      for (int k = 0; k < kEach; ++k) {
        const std::u16string t = U("writer " + std::to_string(p) + " event " + std::to_string(k));
        failed += Add(kBase + k, static_cast<DWORD>(p), t.c_str()) ? 0 : 1;
      }
      _exit(failed == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  // Of each writer (the type), the entry after its entry k must be k - 1.
  auto check = [&](const std::vector<Entry>& entries) {
    std::map<DWORD, int64_t> last;
    for (const Entry& e : entries) {
      ASSERT_LT(e.type, static_cast<DWORD>(kProcesses));
      const int64_t k = e.time - kBase;
      ASSERT_EQ(e.text, U("writer " + std::to_string(e.type) + " event " + std::to_string(k)));
      if (last.count(e.type) != 0) {
        ASSERT_EQ(k, last[e.type] - 1) << "writer " << e.type;
      }
      last[e.type] = k;
    }
  };
  int readings = 0;
  for (size_t done = 0; done < children.size();) {
    check(ReadNewest());
    ++readings;
    done = 0;
    for (pid_t& pid : children) {
      int status = 0;
      if (pid == 0) {
        ++done;
      } else if (waitpid(pid, &status, WNOHANG) == pid) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        pid = 0;
        ++done;
      }
    }
  }
  const std::vector<Entry> entries = ReadNewest();
  check(entries);
  // A writer that finished early may be rotated off the end altogether;
  // of the others the newest entry kept is their last.
  std::set<DWORD> newestSeen;
  for (const Entry& e : entries) {
    if (newestSeen.insert(e.type).second) {
      EXPECT_EQ(e.time - kBase, kEach - 1) << e.type;
    }
  }
  EXPECT_FALSE(newestSeen.empty());
  EXPECT_FALSE(roster_test::FileExists(root_.File("serverevents.log.4")));
  EXPECT_GT(readings, 1);
}

}  // namespace
