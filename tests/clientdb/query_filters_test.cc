// DBQueryClientRecords' filters that the dashboard's charts link to: the OS
// text, the protected clients' update age, the detections and the security
// protection, each on its own and with the others, on a table of clients
// whose times lie around now.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "tests/clientdb/clientdb_fixture.h"

namespace clientdb_test {
namespace {

constexpr int64_t kHour = 3600;
// No real age can equal this, while plain negative ages stay free for stamps that lie ahead of
// now.
constexpr int64_t kUnreadable = INT64_MIN;

// A tm counts years from 1900 and months from 0, so 125 and 2 become 2025 and 3. Weekday and
// milliseconds stay zero.
SYSTEMTIME FieldsOf(const tm& t) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(t.tm_year + 1900);
  st.wMonth = static_cast<WORD>(t.tm_mon + 1);
  st.wDay = static_cast<WORD>(t.tm_mday);
  st.wHour = static_cast<WORD>(t.tm_hour);
  st.wMinute = static_cast<WORD>(t.tm_min);
  st.wSecond = static_cast<WORD>(t.tm_sec);
  return st;
}

// The local time `age` seconds ago as standard time (the update stamp's
// reading) or as the clock shows it (the last connection's).
SYSTEMTIME StandardTimeAgo(int64_t age) {
  // Sets the global timezone, which the next line reads: seconds west of UTC, without daylight
  // saving.
  tzset();
  // Shifting the time first and splitting it with gmtime_r gives standard time all year. At UTC+1
  // timezone is -3600, so an hour is added, in summer too.
  const time_t t = std::time(nullptr) - timezone - age;
  tm fields{};
  gmtime_r(&t, &fields);
  return FieldsOf(fields);
}
SYSTEMTIME LocalTimeAgo(int64_t age) {
  const time_t t = std::time(nullptr) - age;
  tm fields{};
  // Applies daylight saving where it is in force, so in summer these fields can run an hour ahead
  // of StandardTimeAgo's for the same age.
  localtime_r(&t, &fields);
  return FieldsOf(fields);
}

struct Row {
  const char* guid;
  const char* os;
  DWORD type;
  WORD avFlags;
  int64_t updateAge;  // seconds, or kUnreadable
  DWORD newViruses;
  DWORD prevViruses;
  int64_t connectionAge;
  DWORD avFlagsA;
};

// The rows sit around the limits that the cases below use. {I}, at 73 h, has just left the range
// that ends there and belongs to the one from 72 h; {B} has a detection and a connection 2 h old,
// while {D} has the detection but connected 30 h ago. {E}'s connection lies ahead of now, which
// must not count as the last day. Changing a row means going through the expected lists of every
// test here.
const Row kRows[] = {
    {"{A}", "Windows 10", CT_AV_CLIENT, 1, 1 * kHour, 0, 0, 1 * kHour, 0x441},
    {"{B}", "windows 10", CT_AV_CLIENT, 1, 100 * kHour, 3, 0, 2 * kHour, 0x443},
    {"{C}", "Windows 10", CT_AV_CLIENT, 1, 200 * kHour, 0, 2, 30 * kHour, 0x440},
    {"{D}", "Ubuntu", CT_AV_CLIENT | CT_CONSOLE_SERVER, 1, 400 * kHour, 1, 0, 30 * kHour, 0},
    {"{E}", "Ubuntu", CT_AV_CLIENT, 0, 400 * kHour, 1, 0, -2 * kHour, 0},  // not protected
    {"{F}", "Windows 10 Pro", 0x2, 1, 100 * kHour, 0, 0, 1 * kHour, 0},    // not an AV client
    {"{G}", "Windows 10", CT_AV_CLIENT, 1, kUnreadable, 1, 0, kUnreadable, 0},
    {"{H}", "Windows 10", CT_AV_CLIENT, 1, -5 * kHour, 0, 0, 1 * kHour, 0},  // a stamp ahead
    {"{I}", "Windows 10", CT_AV_CLIENT, 1, 73 * kHour, 0, 0, 23 * kHour, 0},
};

// Lets a unique_ptr hand the list back to the library on every way out of a scope.
struct Freed {
  void operator()(CLIENTTABLEREC* list) const { DBFreeClientTableRecords(list); }
};

class QueryFiltersTest : public ClientDbTest {
 protected:
  void SetUp() override {
    ClientDbTest::SetUp();
    // Ends this set-up before any insert when the base class has found a reason to skip.
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    for (const Row& row : kRows) {
      alignas(8) CLIENTTABLEREC rec = Client(row.guid);
      roster_test::SetName(rec.osInfo.wszOSVersion, row.os);
      rec.caInfo.dwClientType = row.type;
      rec.avInfo.wAVFlags = row.avFlags;
      // An all-zero SYSTEMTIME has month 0 and day 0, which is no date, and so serves as the
      // unreadable stamp.
      rec.avInfo.stLastUpdate.st =
          row.updateAge == kUnreadable ? SYSTEMTIME{} : StandardTimeAgo(row.updateAge);
      rec.avInfo.dwNewVirusCount = row.newViruses;
      rec.avInfo.dwPrevVirusCount = row.prevViruses;
      rec.caInfo.stLastConnection.st =
          row.connectionAge == kUnreadable ? SYSTEMTIME{} : LocalTimeAgo(row.connectionAge);
      rec.avInfo.dwAVFlagsA = row.avFlagsA;
      Insert(rec);
    }
  }

  // Works on a copy because the limit has to be filled in; 100 is well above the nine rows, so the
  // page holds all matches and its size can be compared with the total.
  std::vector<std::string> Matching(const CLIENTQUERY& in, DWORD* total = nullptr) {
    CLIENTQUERY q = in;
    q.dwLimit = 100;
    CLIENTTABLEREC* raw = nullptr;
    DWORD count = 0;
    DWORD all = 0;
    EXPECT_TRUE(DBQueryClientRecords(&q, &raw, &count, &all, &err_)) << err_;
    const std::unique_ptr<CLIENTTABLEREC, Freed> list(raw);
    if (total != nullptr) *total = all;
    std::vector<std::string> guids = Guids(raw, count);
    // Sorted so that the expected lists can be written by GUID, whatever order the query returns.
    std::sort(guids.begin(), guids.end());
    return guids;
  }
};

CLIENTQUERY Filter(DWORD filters) {
  CLIENTQUERY q{};
  q.dwFilters = filters;
  return q;
}
CLIENTQUERY Os(const char* text) {
  CLIENTQUERY q = Filter(CLIENTQUERY_BY_OS);
  q.pszOSVersion = text;
  return q;
}
// Both ends are in seconds. A `to` of 0 leaves the range open: Aged(360 * kHour, 0) is expected to
// find {D} at 400 h.
CLIENTQUERY Aged(int64_t from, int64_t to) {
  CLIENTQUERY q = Filter(CLIENTQUERY_BY_UPDATE_AGE);
  q.dwUpdateAgeFrom = static_cast<DWORD>(from);
  q.dwUpdateAgeTo = static_cast<DWORD>(to);
  return q;
}

using GuidList = std::vector<std::string>;

TEST_F(QueryFiltersTest, EachFilterKeepsItsClients) {
  CLIENTQUERY newAndOld = Aged(360 * kHour, 0);
  newAndOld.dwFilters |= CLIENTQUERY_NEW_DETECTIONS;
  CLIENTQUERY ubuntuNew = Os("Ubuntu");
  ubuntuNew.dwFilters |= CLIENTQUERY_NEW_DETECTIONS;
  CLIENTQUERY searched = Filter(CLIENTQUERY_ANY_DETECTION);
  // Any detection alone gives five clients; the lower-case search must still find {C} among them
  // and drop the other four.
  searched.pszSearch = "c}";
  CLIENTQUERY connected = Filter(CLIENTQUERY_SECURITY_PROTECTION);
  // dwStatusNone drops clients that have the connected bit; {A} and {B} must both stay.
  connected.dwStatusNone = kDbStatusConnected;
  const struct {
    const char* what;
    CLIENTQUERY query;
    GuidList expected;
  } kCases[] = {
      {"OS, exactly", Os("Windows 10"), {"{A}", "{C}", "{G}", "{H}", "{I}"}},
      {"OS, letter case counts", Os("windows 10"), {"{B}"}},
      {"OS, no part of a text", Os("Windows"), {}},
      {"up to date: under 73 h, unreadable or ahead", Aged(0, 73 * kHour), {"{A}", "{G}", "{H}"}},
      {"72 to 186 h", Aged(72 * kHour, 186 * kHour), {"{B}", "{I}"}},
      {"186 to 360 h", Aged(186 * kHour, 360 * kHour), {"{C}"}},
      {"360 h and more: protected only", Aged(360 * kHour, 0), {"{D}"}},
      {"an empty range", Aged(200 * kHour, 100 * kHour), {}},
      {"new detections", Filter(CLIENTQUERY_NEW_DETECTIONS), {"{B}", "{D}", "{E}", "{G}"}},
      {"any detection", Filter(CLIENTQUERY_ANY_DETECTION), {"{B}", "{C}", "{D}", "{E}", "{G}"}},
      {"affected in the last day", Filter(CLIENTQUERY_AFFECTED_LAST_DAY), {"{B}"}},
      {"security protection", Filter(CLIENTQUERY_SECURITY_PROTECTION), {"{A}", "{B}"}},
      {"age and new detections", newAndOld, {"{D}"}},
      {"OS and new detections", ubuntuNew, {"{D}", "{E}"}},
      {"any detection and a search", searched, {"{C}"}},
      {"protection and disconnected", connected, {"{A}", "{B}"}},
  };
  for (const auto& c : kCases) {
    DWORD total = 0;
    EXPECT_EQ(Matching(c.query, &total), c.expected) << c.what;
    // The total is checked apart from the list, since the call reports it separately from the
    // page.
    EXPECT_EQ(total, c.expected.size()) << c.what;
  }
}

// The kept values follow each write of the protection part.
TEST_F(QueryFiltersTest, TheFiltersFollowTheWrites) {
  // Reads the part, changes two fields and writes it back, so the flags and other values of {A}
  // stay as inserted.
  AVINFO av{};
  ASSERT_TRUE(DBGetAVInfo("{A}", &av, &err_)) << err_;
  // {A} connected an hour ago and lacked only a detection to count as affected in the last day.
  av.dwNewVirusCount = 4;
  // Moves {A} from 1 h to 400 h, which puts it beside {D} in the open range from 360 h.
  av.stLastUpdate.st = StandardTimeAgo(400 * kHour);
  ASSERT_TRUE(DBSetAVInfo("{A}", &av, &err_)) << err_;
  EXPECT_EQ(Matching(Filter(CLIENTQUERY_AFFECTED_LAST_DAY)), (GuidList{"{A}", "{B}"}));
  EXPECT_EQ(Matching(Aged(360 * kHour, 0)), (GuidList{"{A}", "{D}"}));
  alignas(8) CLIENTTABLEREC rec = Client("{D}");
  roster_test::SetName(rec.osInfo.wszOSVersion, "Debian");
  // {D} had one new detection; with none it must leave the new detections list, which {A} has
  // joined through the write above.
  rec.avInfo.dwNewVirusCount = 0;
  ASSERT_TRUE(DBUpdateClientRecord("{D}", &rec, 0, &err_)) << err_;
  EXPECT_EQ(Matching(Os("Debian")), (GuidList{"{D}"}));
  EXPECT_EQ(Matching(Filter(CLIENTQUERY_NEW_DETECTIONS)), (GuidList{"{A}", "{B}", "{E}", "{G}"}));
}

TEST_F(QueryFiltersTest, BadFiltersAreRefused) {
  const std::string longText(CLIENTQUERY_MAX_OS_TEXT + 1, 'a');
  // Each entry breaks one rule: a filter value just past CLIENTQUERY_FILTERS, the OS filter
  // without a text, and a text one character too long.
  const CLIENTQUERY kBad[] = {Filter(CLIENTQUERY_FILTERS + 1), Os(nullptr), Os(longText.c_str())};
  for (const CLIENTQUERY& bad : kBad) {
    CLIENTQUERY q = bad;
    // A valid limit, so that the refusal can only come from the filter under test.
    q.dwLimit = 10;
    CLIENTTABLEREC* list = nullptr;
    DWORD count = 0;
    DWORD total = 0;
    // Cleared so that a code left by the previous round cannot pass for this one's.
    err_ = 0;
    EXPECT_FALSE(DBQueryClientRecords(&q, &list, &count, &total, &err_));
    EXPECT_EQ(err_, kDbErrorInvalidArgument);
  }
  // The longest text is taken; a text without the bit is not read.
  const std::string longest(CLIENTQUERY_MAX_OS_TEXT, 'a');
  // No client has this text, so the list is empty, but Matching also expects the call itself to
  // succeed.
  EXPECT_EQ(Matching(Os(longest.c_str())), GuidList{});
  CLIENTQUERY ignored = Filter(0);
  ignored.pszOSVersion = "Ubuntu";
  // Were the text read without its bit, only {D} and {E} would come back instead of all nine.
  EXPECT_EQ(Matching(ignored).size(), std::size(kRows));
}

}  // namespace
}  // namespace clientdb_test
