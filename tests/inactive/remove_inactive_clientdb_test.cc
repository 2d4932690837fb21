// Inactive-client removal end to end: libroster.so on libclientdb.so in a
// fresh console root with our rptsvc.dll and evtmsg.dll.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "outside/clientdb.h"
#include "roster/roster.h"
#include "tests/doubles/trace_capture.h"
#include "tests/inactive/inactive_fixture.h"

namespace inactive_test {
namespace {

std::vector<std::string> FileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

BOOLEAN ROSTER_CALL Count(uintptr_t context, const CLIENTTABLEREC*) {
  ++*reinterpret_cast<int*>(context);
  return 1;
}

class RemoveInactiveClientDbTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallModules(root_); }
  void Insert(CLIENTTABLEREC rec) {
    rec.caInfo.wGroupID = 0;  // the default group: the database refuses a missing one
    DWORD error = 0;
    ASSERT_EQ(DBInsertClientRecord(&rec, &error), 1) << error;
  }
  DWORD Stored() {
    DWORD count = 0, error = 0;
    EXPECT_EQ(DBGetClientRecordCount(&count, &error), 1) << error;
    return count;
  }
  FixedZone zone_;
  roster_test::TempConsoleRoot root_;
};

TEST_F(RemoveInactiveClientDbTest, EventLogHoldsOneReadableEntryPerRemovedClient) {
  Insert(Client("{00000000-0000-4000-8000-000000000001}", "pc-fresh", LocalAgo(2 * kHour)));
  Insert(Client("{00000000-0000-4000-8000-000000000002}", "pc-old", LocalAgo(200 * kHour),
                CT_AV_CLIENT, 2));
  Insert(Client("{00000000-0000-4000-8000-000000000003}", "pc-older", LocalAgo(900 * kHour),
                CT_AV_CLIENT, 3));
  Insert(Client("{00000000-0000-4000-8000-000000000004}", "console", LocalAgo(900 * kHour),
                CT_CONSOLE_SERVER, 4));
  int calls = 0;
  EXPECT_EQ(RemoveInactiveClients(168, Count, reinterpret_cast<uintptr_t>(&calls)), 1);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(Stored(), 2u);

  // Plain text, one line per entry: time, type, text.
  const std::vector<std::string> lines = FileLines(root_.File("serverevents.log"));
  ASSERT_EQ(lines.size(), 2u);
  const std::regex entry(
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\t1\tClient \xE2\x80\x98(pc-[a-z]+)"
      "\xE2\x80\x99 is inactive for 7 days and has been removed\\.");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, entry)) << lines[0];
  EXPECT_EQ(m[1], "pc-old");
  ASSERT_TRUE(std::regex_match(lines[1], m, entry)) << lines[1];
  EXPECT_EQ(m[1], "pc-older");

  // The reader gives the same entries back.
  const std::vector<Event> events = ReadEvents(root_);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].text, roster_test::U("Client \xE2\x80\x98pc-older\xE2\x80\x99 is inactive "
                                           "for 7 days and has been removed."));

  // Nothing left to remove: the log is unchanged.
  EXPECT_EQ(RemoveInactiveClients(168, nullptr, 0), 1);
  EXPECT_EQ(FileLines(root_.File("serverevents.log")).size(), 2u);
}

// An empty database answers the request for every position with no record.
TEST_F(RemoveInactiveClientDbTest, EmptyDatabase) {
  EXPECT_EQ(RemoveInactiveClients(0, nullptr, 0), 1);
  EXPECT_TRUE(ReadEvents(root_).empty());
}

}  // namespace
}  // namespace inactive_test
