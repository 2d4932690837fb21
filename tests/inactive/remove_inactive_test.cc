// Inactive-client removal against the client database double, writing its
// events through our rptsvc.dll with texts from our evtmsg.dll.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "roster/roster.h"
#include "tests/doubles/clientdb_double.h"
#include "tests/doubles/trace_capture.h"
#include "tests/inactive/inactive_fixture.h"

namespace inactive_test {
namespace {

using roster_test::Db;
using roster_test::Traces;
using roster_test::U;
using Lines = std::vector<std::string>;

// Runs RemoveInactiveClients over clients of chosen ages in the database double and compares the
// records left, the GUIDs the callback saw, the exact trace lines and the events read back from
// the log. Expected traces are assembled from these two age lines and RemovedLines, in the order
// the clients were put in. An age line tells only on which side of the server's time the client
// lies, so clients that stay get one too.
constexpr const char* kMore = "2:Server time More  then clients Last connection time";
constexpr const char* kLess = "2:Server time Less then clients Last connection time";

// The bytes E2 80 98 and E2 80 99 are the curly quotes in UTF-8, which U turns into UTF-16. The
// days expected by the tests follow the threshold, not the client's age: with a threshold of 72
// hours, a client idle for 100 hours is reported with 72 / 24 = 3.
std::u16string EventText(const std::string& name, int days) {
  return U("Client \xE2\x80\x98" + name + "\xE2\x80\x99 is inactive for " + std::to_string(days) +
           " days and has been removed.");
}

// The removal's own lines, without those of the event log writer.
Lines OwnLines() {
  Lines out;
  for (const auto& line : Traces::All()) {
    if (line.function == "RemoveInactiveClients") {
      out.push_back(std::to_string(line.level) + ":" + line.text);
    }
  }
  return out;
}

// Removed lines for one client, from the deletion on.
Lines RemovedLines(const std::string& name, bool callback = true) {
  Lines out;
  if (callback) out.push_back("2:Calling pfnRemoveClientCallback");
  out.push_back("2:Client Inactive hence Removed: ");
  out.push_back("2:" + name);
  return out;
}

// Passed to the callback as its context. A test sets `answer` beforehand to choose what the
// callback returns.
struct Seen {
  std::vector<std::string> guids;
  std::vector<uintptr_t> contexts;
  BOOLEAN answer = 1;
};

BOOLEAN ROSTER_CALL Record(uintptr_t context, const CLIENTTABLEREC* rec) {
  // The callback is handed its own context; the test keeps what it saw there.
  Seen* seen = reinterpret_cast<Seen*>(context);
  // The GUID is copied into a string, so the checks after the removal do not depend on the record
  // still existing.
  seen->guids.push_back(rec->caInfo.szClientGUID);
  seen->contexts.push_back(context);
  return seen->answer;
}

class RemoveInactiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Db().Reset();
    InstallModules(root_);
    // Cleared last, so that the exact comparisons start with the removal's own entry line.
    Traces::Clear();
  }
  void TearDown() override {
    // Each record list handed out must have been freed by now, on failing paths too. This is
    // checked before Reset, while the count still belongs to this test.
    EXPECT_EQ(Db().OutstandingLists(), 0);
    Db().Reset();
  }
  uintptr_t Context() { return reinterpret_cast<uintptr_t>(&seen_); }

  // LocalAgo converts through the process's time zone. With daylight saving, a clock change
  // between then and now could move an age by an hour, enough to flip the cases that sit at the
  // threshold.
  FixedZone zone_;
  roster_test::TempConsoleRoot root_;
  Seen seen_;
};

TEST_F(RemoveInactiveTest, AtMostTheThresholdStaysAndTheEventGivesWholeDays) {
  // Ages count in whole hours: 168 h 59 min is 168, which is not more than the threshold, while
  // 169 h is. The missing minute also leaves room for the time the test itself takes.
  Db().PutClient(Client("g-stays", "pc-stays", LocalAgo(168 * kHour + 59 * kMinute)));
  Db().PutClient(Client("g-goes", "pc-goes", LocalAgo(169 * kHour)));
  const int64_t before = port::CurrentTime();
  EXPECT_EQ(RemoveInactiveClients(168, Record, Context()), 1);

  EXPECT_TRUE(Db().Client("g-stays").has_value());
  EXPECT_FALSE(Db().Client("g-goes").has_value());
  EXPECT_EQ(seen_.guids, (std::vector<std::string>{"g-goes"}));
  EXPECT_EQ(seen_.contexts, (std::vector<uintptr_t>{Context()}));
  // Two age lines: the first belongs to the client that stays and has nothing after it, the second
  // to the one that goes.
  Lines want{"2:Entry", kMore, kMore};
  for (const std::string& l : RemovedLines("pc-goes")) want.push_back(l);
  want.push_back("2:Exit");
  EXPECT_EQ(OwnLines(), want);

  const std::vector<Event> events = ReadEvents(root_);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, 1u);
  EXPECT_EQ(events[0].text, EventText("pc-goes", 7));
  EXPECT_GE(events[0].time, before);
  EXPECT_LE(events[0].time, port::CurrentTime());
  EXPECT_EQ(Db().CallsTo("DBDeleteClientRecord").at(0).guid, "g-goes");
}

TEST_F(RemoveInactiveTest, AgesAgainstAThresholdOfZero) {
  struct Case {
    const char* name;
    CLIENTTIME last;
    DWORD type;
    bool removed;
    const char* trace;  // the age line, none for the console server
  };
  // With a threshold of 0, one full hour is enough and 59 minutes count as 0 hours. An all-zero
  // time is kept, although it is traced as older than the server's time. The console server bit
  // exempts a client even when another type bit is set, and before its age is looked at, hence no
  // age line.
  const Case cases[] = {
      {"one-hour", LocalAgo(kHour), CT_AV_CLIENT, true, kMore},
      {"59-min", LocalAgo(59 * kMinute), CT_AV_CLIENT, false, kMore},
      {"all-zero", CLIENTTIME{}, CT_AV_CLIENT, false, kMore},
      {"future", LocalAgo(-2 * kHour), CT_AV_CLIENT, false, kLess},
      {"server", LocalAgo(9000 * kHour), CT_CONSOLE_SERVER | CT_AV_CLIENT, false, nullptr},
      {"year-old", LocalAgo(365 * 24 * kHour), CT_UPDATE_MANAGER, true, kMore},
  };
  uint32_t seed = 1;
  // The name doubles as GUID and computer name, so one string finds the record, the trace line and
  // the event text.
  for (const Case& c : cases) Db().PutClient(Client(c.name, c.name, c.last, c.type, seed++));
  EXPECT_EQ(RemoveInactiveClients(0, Record, Context()), 1);

  Lines want{"2:Entry"};
  std::vector<std::u16string> texts;
  for (const Case& c : cases) {
    EXPECT_EQ(Db().Client(c.name).has_value(), !c.removed) << c.name;
    if (c.trace != nullptr) want.push_back(c.trace);
    if (!c.removed) continue;
    for (const std::string& l : RemovedLines(c.name)) want.push_back(l);
    // Even the client idle for a year is reported with 0 days, because the number comes from the
    // threshold.
    texts.push_back(EventText(c.name, 0));
  }
  want.push_back("2:Exit");
  EXPECT_EQ(OwnLines(), want);
  std::vector<std::u16string> logged;
  for (const Event& e : ReadEvents(root_)) logged.push_back(e.text);
  EXPECT_EQ(logged, texts);
}

TEST_F(RemoveInactiveTest, EmptyTableAsksForEveryPosition) {
  EXPECT_EQ(RemoveInactiveClients(24, Record, Context()), 1);
  const auto range = Db().CallsTo("DBGetClientRecordRange");
  ASSERT_EQ(range.size(), 1u);
  // 4294967295 is the largest DWORD, which is also what 0 - 1 gives in unsigned 32 bits. The list
  // of this request is freed even though it holds no clients.
  EXPECT_EQ(range[0].args, (std::vector<uintptr_t>{0, 4294967295u}));
  EXPECT_EQ(Db().CallNames(),
            (std::vector<std::string>{"DBGetClientRecordCount", "DBGetClientRecordRange",
                                      "DBFreeClientTableRecords"}));
  EXPECT_EQ(OwnLines(), (Lines{"2:Entry", "2:Exit"}));
}

TEST_F(RemoveInactiveTest, UnreadableCountOrSnapshotFailsAndRemovesNothing) {
  Db().PutClient(Client("g-old", "pc-old", LocalAgo(500 * kHour)));
  Db().FailNext("DBGetClientRecordCount", 77);
  EXPECT_EQ(RemoveInactiveClients(24, Record, Context()), 0);
  // A failed read ends the call early, so there is no exit line.
  EXPECT_EQ(OwnLines(), (Lines{"2:Entry", "1:GetClientRecordCount failed. Error = (77)"}));

  Traces::Clear();
  // Only the call record is cleared, not the whole double: the old client must still be there to
  // show that the second failure removes nothing either.
  Db().ClearCalls();
  Db().FailNext("DBGetClientRecordRange", 78);
  EXPECT_EQ(RemoveInactiveClients(24, Record, Context()), 0);
  EXPECT_EQ(OwnLines(), (Lines{"2:Entry", "1:DBGetClientRecordRange failed. Error = (78)"}));
  EXPECT_TRUE(Db().CallsTo("DBFreeClientTableRecords").empty());  // nothing handed out
  EXPECT_TRUE(Db().Client("g-old").has_value());
  EXPECT_TRUE(seen_.guids.empty());
  EXPECT_TRUE(ReadEvents(root_).empty());
}

TEST_F(RemoveInactiveTest, FailedDeletionStillCallsBackAndWritesItsEvent) {
  Db().PutClient(Client("g-a", "pc-a", LocalAgo(50 * kHour)));
  Db().PutClient(Client("g-b", "pc-b", LocalAgo(50 * kHour), CT_AV_CLIENT, 2));
  // The fault hits one deletion only: g-a stays in the table and g-b goes.
  Db().FailNext("DBDeleteClientRecord", 15);
  seen_.answer = 0;  // and a callback that fails: the walk goes on
  EXPECT_EQ(RemoveInactiveClients(48, Record, Context()), 1);

  EXPECT_TRUE(Db().Client("g-a").has_value());
  EXPECT_FALSE(Db().Client("g-b").has_value());
  EXPECT_EQ(seen_.guids, (std::vector<std::string>{"g-a", "g-b"}));
  // The failed deletion is traced with the GUID, the later lines with the computer name. The
  // removed line and the event are written for pc-a although its record is still there.
  EXPECT_EQ(OwnLines(),
            (Lines{"2:Entry", kMore, "2:DBDeleteClientRecord failed ", "2:g-a",
                   "2:Calling pfnRemoveClientCallback", "2:pfnRemoveClientCallback failed ",
                   "2:Client Inactive hence Removed: ", "2:pc-a", kMore,
                   "2:Calling pfnRemoveClientCallback", "2:pfnRemoveClientCallback failed ",
                   "2:Client Inactive hence Removed: ", "2:pc-b", "2:Exit"}));
  const std::vector<Event> events = ReadEvents(root_);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].text, EventText("pc-a", 2));
  EXPECT_EQ(events[1].text, EventText("pc-b", 2));
}

TEST_F(RemoveInactiveTest, NullCallbackSkipsOnlyTheCallback) {
  Db().PutClient(Client("g-a", "pc-a", LocalAgo(30 * kHour)));
  EXPECT_EQ(RemoveInactiveClients(24, nullptr, 0), 1);
  // Without a callback its "Calling" line is missing as well; the deletion, the removed lines and
  // the event stay the same.
  Lines want{"2:Entry", kMore};
  for (const std::string& l : RemovedLines("pc-a", false)) want.push_back(l);
  want.push_back("2:Exit");
  EXPECT_EQ(OwnLines(), want);
  EXPECT_FALSE(Db().Client("g-a").has_value());
  ASSERT_EQ(ReadEvents(root_).size(), 1u);
}

// The loaded text becomes a format: one that does not take a name and then
// a number is not used; a missing module or text gives the built-in one.
TEST_F(RemoveInactiveTest, EventFormatFromTheModuleOnlyWhenItIsSafe) {
  struct Case {
    const char* source;  // evtmsg.txt, or null for no evtmsg.dll
    std::string text;    // for "pc-a", 3 days
    bool traced;         // the refusal of the loaded format
  };
  // Accepted formats take a string and then an int-sized number, and %% prints one percent sign.
  // Refused are a wrong order, a second string, a missing number, %n, which writes through a
  // pointer, and %lld, which reads a wider argument than is passed. The last two rows have no text
  // to refuse, so the built-in one is used without that trace.
  const Case cases[] = {
      {"3205\t%s gone after %d days (100%%)\n", "pc-a gone after 3 days (100%)", false},
      {"3205\t%ls idle %u days\n", "pc-a idle 3 days", false},
      {"3205\t%d days: %s\n", "", true},
      {"3205\t%s %s %d\n", "", true},
      {"3205\t%s only\n", "", true},
      {"3205\t%s %d %n\n", "", true},
      {"3205\t%s for %lld days\n", "", true},
      {"1\tnot the one\n", "", false},
      {nullptr, "", false},
  };
  const std::string builtIn = roster_test::Utf8(EventText("pc-a", 3));
  for (const Case& c : cases) {
    // Each case starts afresh: the run before removed the client, its log entry would break the
    // count of one, and a leftover evtmsg.dll would supply a text to the case that wants none.
    Db().Reset();
    Db().PutClient(Client("g-a", "pc-a", LocalAgo(100 * kHour)));
    std::remove(root_.File("serverevents.log").c_str());
    std::remove(root_.File("evtmsg.dll").c_str());
    if (c.source != nullptr) {
      std::FILE* f = std::fopen(root_.File("evtmsg.txt").c_str(), "w");
      std::fputs(c.source, f);
      std::fclose(f);
      const std::string command = std::string(MKSTRINGS_PROGRAM) + " " + root_.File("evtmsg.txt") +
                                  " " + root_.File("evtmsg.dll");
      ASSERT_EQ(std::system(command.c_str()), 0);
    }
    Traces::Clear();
    EXPECT_EQ(RemoveInactiveClients(72, nullptr, 0), 1);
    const std::vector<Event> events = ReadEvents(root_);
    ASSERT_EQ(events.size(), 1u) << c.source;
    // An empty expected text stands for the built-in one.
    EXPECT_EQ(roster_test::Utf8(events[0].text), c.text.empty() ? builtIn : c.text) << c.source;
    EXPECT_EQ(Traces::Contains(2,
                               "Message format does not take a name and a number. Using the "
                               "built-in text."),
              c.traced)
        << c.source;
  }
}

TEST_F(RemoveInactiveTest, LongNameIsCutAndTheTextTerminated) {
  const std::string name(259, 'n');
  CLIENTTABLEREC rec = Client("g-long", "", LocalAgo(100 * kHour));
  // The whole field is filled, leaving no terminator, so a reader that looks for one would run
  // past the name.
  for (int k = 0; k < CLIENT_NAME_CCH; ++k) rec.caInfo.wszComputerName[k] = u'n';  // unterminated
  Db().PutClient(rec);
  EXPECT_EQ(RemoveInactiveClients(24, nullptr, 0), 1);
  EXPECT_TRUE(Traces::Contains(2, name));  // the name, cut to its field
  const std::vector<Event> events = ReadEvents(root_);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text.size(), 259u);
  // "Client " and the opening quote take 8 characters, so 251 of the name's follow to make 259.
  // The day count lies beyond the cut and has no part in the comparison.
  EXPECT_EQ(events[0].text, EventText(name, 4).substr(0, 259));
}

TEST_F(RemoveInactiveTest, FailedEventWritesDoNotStopTheWalk) {
  Db().PutClient(Client("g-a", "pc-a", LocalAgo(30 * kHour)));
  Db().PutClient(Client("g-b", "pc-b", LocalAgo(30 * kHour), CT_AV_CLIENT, 2));
  // The log cannot be read back after this, since ReadEvents loads the same module. The traces
  // have to show the failures instead.
  std::remove(root_.File("rptsvc.dll").c_str());
  EXPECT_EQ(RemoveInactiveClients(24, Record, Context()), 1);
  EXPECT_EQ(seen_.guids, (std::vector<std::string>{"g-a", "g-b"}));
  EXPECT_EQ(Db().ClientCount(), 0u);
  // One line per client: the load is tried again for the second event.
  EXPECT_EQ(Traces::Texts(1), (Lines{"Load Library Fail... with error (126)",
                                     "Load Library Fail... with error (126)"}));
}

}  // namespace
}  // namespace inactive_test
