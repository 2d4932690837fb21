// DBQueryClientRecords against the same filter, order and page computed
// here from every record, for each order, both directions, the filters and
// pages at the edges; DBGetDataVersion.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <tuple>

#include "tests/clientdb/clientdb_fixture.h"

namespace clientdb_test {
namespace {

// Must share no factor with 7, or the GUIDs made in SetUp would repeat. The pages at offsets 29
// and 30 below also rely on this count.
constexpr int kClients = 30;

// Folds ASCII letters only and leaves the bytes of UTF-8 characters alone, whatever the locale.
std::string Fold(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Each run of digits as its number, zero-padded to one width: plain string
// order is then the natural order.
std::string Padded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] < '0' || text[i] > '9') {
      out += text[i++];
      continue;
    }
    while (i < text.size() && text[i] == '0') ++i;
    // Leading zeros are skipped before this, so "2" and "02" pad alike, and a lone "0" leaves no
    // digits and becomes forty zeros.
    std::string digits;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') digits += text[i++];
    // "pc-9" becomes "pc-" with 39 zeros and 9, which sorts before "pc-10" with 38 zeros and 10. A
    // run may have at most 40 digits after its leading zeros, or the subtraction wraps.
    out += std::string(40 - digits.size(), '0') + digits;
  }
  return out;
}

std::string Dotted(DWORD ip) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF,
                ip & 0xFF);
  return text;
}

struct Freed {
  void operator()(CLIENTTABLEREC* list) const { DBFreeClientTableRecords(list); }
};

class QueryTest : public ClientDbTest {
 protected:
  // Names and domains that tie, GUIDs in both cases, IPs with a high bit,
  // last connections that cannot be read.
  void SetUp() override {
    ClientDbTest::SetUp();
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    const char* names[] = {"pc-Alpha", "PC-beta", "pc-alpha", "Pc-9", "pc-10"};
    const char* systems[] = {"Windows 10", "windows 7", "Windows 11", "Ubuntu"};
    const DWORD statuses[] = {0x1, 0x9, 0x8, 0x0};
    for (int i = 0; i < kClients; ++i) {
      char guid[40];
      // The numbers step by 7 modulo 30 (00, 07, 14 and so on), so all 30 differ and GUID order is
      // not the order added. Odd clients get lower case, which makes a sort that heeds case stand
      // out.
      std::snprintf(guid, sizeof guid, i % 2 ? "{query-%02d}" : "{QUERY-%02d}", (i * 7) % kClients);
      alignas(8) CLIENTTABLEREC rec = Client(guid, static_cast<uint32_t>(i + 1));
      // Five names against three domains repeat as a pair after 15 clients, so each pair occurs
      // twice and the name order has to fall back on the position.
      roster_test::SetName(rec.caInfo.wszComputerName, names[i % 5]);
      const char* domains[] = {"D2", "D1", "D0"};  // a literal: GCC 12 warns on "D" + to_string
      roster_test::SetName(rec.caInfo.wszDomainName, domains[i % 3]);
      roster_test::SetName(rec.osInfo.wszOSVersion, systems[i % 4]);
      rec.caInfo.dwIPAddress = i % 4 == 0 ? 0xC0A88000u + static_cast<DWORD>(i)
                                          : 0x0A000000u + static_cast<DWORD>((kClients - i) * 37);
      rec.caInfo.wGroupID = static_cast<WORD>(i % 3);
      rec.caInfo.dwStatus = statuses[i % 4];
      if (i % 5 != 0) {
        SYSTEMTIME& st = rec.caInfo.stLastConnection.st;
        st.wYear = 2025;
        st.wMonth = 3;
        // Days stay within 1 to 28 of one month, so the expected sort key can do without month and
        // year.
        st.wDay = static_cast<WORD>(1 + (i * 13) % 28);
        st.wHour = 10;
        st.wMinute = static_cast<WORD>(i % 60);
      }
      Insert(rec);
    }
    CLIENTTABLEREC* list = nullptr;
    DWORD count = 0;
    // The model is built from what the store gives back rather than from what was sent. The last
    // position lies far past the end, so the range takes in the whole table.
    ASSERT_TRUE(DBGetClientRecordRange(0, 1000, &list, &count, &err_)) << err_;
    // Copied, because the list is freed at once while the tests go on using the records.
    all_.assign(list, list + count);
    DBFreeClientTableRecords(list);
    ASSERT_EQ(all_.size(), static_cast<size_t>(kClients));
  }

  // What the call must answer, from every record in the order added.
  std::pair<std::vector<std::string>, DWORD> Expected(const CLIENTQUERY& q) const {
    using Key = std::tuple<std::string, std::string, int64_t, int64_t>;
    // Each sort order fills only the key slots it needs and leaves the rest equal. The position in
    // the last slot settles ties in the order added.
    std::vector<std::pair<Key, std::string>> rows;
    const std::string search = q.pszSearch ? Fold(q.pszSearch) : "";
    for (size_t pos = 0; pos < all_.size(); ++pos) {
      const CAINFO& ca = all_[pos].caInfo;
      const std::string name = Fold(Text(ca.wszComputerName));
      const std::string guid = Fold(ca.szClientGUID);
      const DWORD status = ca.dwStatus;
      if ((q.dwFilters & CLIENTQUERY_BY_GROUP) && Val(ca.wGroupID) != q.wGroupID) continue;
      // One bit in common with dwStatusAny is enough, while a single bit of dwStatusNone rules the
      // client out; zero switches either test off.
      if (q.dwStatusAny && !(status & q.dwStatusAny)) continue;
      if (status & q.dwStatusNone) continue;
      // The search is a plain substring of the name, the GUID or the dotted address. Name, GUID
      // and search text are folded first, so letter case does not matter.
      if (!search.empty() && name.find(search) == std::string::npos &&
          guid.find(search) == std::string::npos &&
          Dotted(ca.dwIPAddress).find(search) == std::string::npos) {
        continue;
      }
      const int64_t p = static_cast<int64_t>(pos);
      const SYSTEMTIME st = ca.stLastConnection.st;
      Key key;
      switch (q.dwSort) {
        case CLIENTQUERY_SORT_POSITION:
          key = {"", "", 0, p};
          break;
        case CLIENTQUERY_SORT_NAME:
          key = {Padded(name), Fold(Text(ca.wszDomainName)), 0, p};
          break;
        case CLIENTQUERY_SORT_GUID:
          // No position is needed here, as the fixture's GUIDs differ even when folded.
          key = {guid, "", 0, 0};
          break;
        case CLIENTQUERY_SORT_IP:
          key = {"", "", Val(ca.dwIPAddress), p};
          break;
        case CLIENTQUERY_SORT_GROUP:
          key = {"", "", Val(ca.wGroupID), p};
          break;
        case CLIENTQUERY_SORT_STATUS:
          key = {"", "", status, p};
          break;
        case CLIENTQUERY_SORT_OS:
          // Not folded: by byte value "Ubuntu" comes before "Windows 10" and "Windows 11", and
          // "windows 7" comes last.
          key = {Text(all_[pos].osInfo.wszOSVersion), "", 0, p};
          break;
        default:
          // Minutes since the start of the month: day 14 at 10:01 gives (14 * 24 + 10) * 60 + 1 =
          // 20761. A year of 0 stands for an unreadable time and sorts before all others as -1.
          key = {"", "", st.wYear == 0 ? -1 : (st.wDay * 24 + st.wHour) * 60 + st.wMinute, p};
      }
      rows.emplace_back(key, ca.szClientGUID);
    }
    std::sort(rows.begin(), rows.end());
    // Reversing the whole list turns ties round as well, so among equal keys the client added last
    // comes first.
    if (q.bDescending) std::reverse(rows.begin(), rows.end());
    std::vector<std::string> page;
    // The sum is taken in size_t so that a large offset and limit do not wrap in 32 bits. An
    // offset at or past the end gives an empty page, but the total still counts all matches.
    for (size_t i = q.dwOffset; i < rows.size() && i < size_t{q.dwOffset} + q.dwLimit; ++i) {
      page.push_back(rows[i].second);
    }
    return {page, static_cast<DWORD>(rows.size())};
  }

  std::vector<CLIENTTABLEREC> all_;
};

TEST_F(QueryTest, FiltersSortsAndPagesAsEveryRecordSays) {
  struct Filter {
    DWORD filters;
    WORD group;
    DWORD any;
    DWORD none;
    const char* search;
  };
  const Filter kFilters[] = {
      {0, 0, 0, 0, nullptr},
      {CLIENTQUERY_BY_GROUP, 1, 0, 0, nullptr},
      {CLIENTQUERY_BY_GROUP, 7, 0, 0, nullptr},  // no such clients
      {0, 0, 0x1, 0, nullptr},                   // connected
      {0, 0, 0, 0x1, nullptr},                   // disconnected
      {CLIENTQUERY_BY_GROUP, 2, 0x8, 0x1, nullptr},
      {0, 0, 0, 0, "ALPHA"},
      {0, 0, 0, 0, "pc-"},
      {0, 0, 0, 0, "query-1"},
      {0, 0, 0, 0, "192.168.128."},
      {0, 0, 0, 0, ".0.3"},
      {0, 0, 0, 0, "%"},
      {0, 0, 0x1, 0, "beta"},
  };
  // Everything at once, the start, a middle page, a page with one client left of 30, and one that
  // begins just past the end. Filters that match fewer clients reach the end sooner.
  const std::pair<DWORD, DWORD> kPages[] = {{0, 1000}, {0, 4}, {5, 3}, {29, 5}, {30, 5}};
  for (const Filter& f : kFilters) {
    for (DWORD sort = 0; sort < CLIENTQUERY_SORT_COUNT; ++sort) {
      for (DWORD descending : {0u, 1u}) {
        for (const auto& [offset, limit] : kPages) {
          CLIENTQUERY q{};
          q.dwFilters = f.filters;
          q.wGroupID = f.group;
          q.dwStatusAny = f.any;
          q.dwStatusNone = f.none;
          q.pszSearch = f.search;
          q.dwSort = sort;
          q.bDescending = descending;
          q.dwOffset = offset;
          q.dwLimit = limit;
          CLIENTTABLEREC* raw = nullptr;
          DWORD count = 0;
          DWORD total = 0;
          ASSERT_TRUE(DBQueryClientRecords(&q, &raw, &count, &total, &err_)) << err_;
          const std::unique_ptr<CLIENTTABLEREC, Freed> list(raw);
          const auto [page, expectedTotal] = Expected(q);
          const std::string what = "search " + std::string(f.search ? f.search : "-") + " group " +
                                   std::to_string(f.group) + " sort " + std::to_string(sort) +
                                   (descending ? " desc" : "") + " offset " +
                                   std::to_string(offset);
          EXPECT_EQ(total, expectedTotal) << what;
          EXPECT_EQ(Guids(raw, count), page) << what;
          // An empty page must come as a null list, and a null list only with a count of zero.
          EXPECT_EQ(raw == nullptr, count == 0) << what;
        }
      }
    }
  }
  // The records come whole.
  CLIENTQUERY q{};
  q.dwLimit = 1;
  // With no filter and dwSort left at 0, the page is expected to be the fourth client added, which
  // is all_[3].
  q.dwOffset = 3;
  CLIENTTABLEREC* raw = nullptr;
  DWORD count = 0;
  DWORD total = 0;
  ASSERT_TRUE(DBQueryClientRecords(&q, &raw, &count, &total, &err_)) << err_;
  ASSERT_EQ(count, 1u);
  EXPECT_TRUE(SameBytes(raw, &all_[3], sizeof(CLIENTTABLEREC)));
  DBFreeClientTableRecords(raw);
}

// Names sort naturally, the same on either store: runs of digits as
// numbers (however long), in a digit's place among the other characters;
// equal numbers with other leading zeros tie and keep the order added.
TEST_F(QueryTest, NamesSortNaturally) {
  // Clears out the fixture's clients, whose names would mix with the ones below.
  ASSERT_TRUE(DBDeleteAllClientRecords(&err_)) << err_;
  // "a-1" precedes "a0" because '-' sorts before the digits, and "Z9" follows the seed names
  // because case is folded. The n numbers have 20 and 21 digits, more than 64 bits can hold, so a
  // sort through an integer would fail. The last literal is split so that its "1" is not read as
  // part of the hex escape.
  const char* const kInOrder[] = {"a",
                                  "a-1",
                                  "a0",
                                  "ab",
                                  "n99999999999999999999",
                                  "n100000000000000000000",
                                  "seed-pc-",
                                  "seed-pc-1",
                                  "SEED-PC-2",
                                  "SEED-PC-02",
                                  "SEED-PC-2-1",
                                  "SEED-PC-2a",
                                  "SEED-PC-10",
                                  "Z9",
                                  "\xC3\xA9"
                                  "1"};
  // A shuffled order of insertion, so the right answer cannot come from the positions. Index 8
  // must stay ahead of 9: "SEED-PC-2" and "SEED-PC-02" tie, and the expected list has them in that
  // order.
  const int kAdded[] = {12, 8, 7, 9, 6, 11, 10, 5, 4, 0, 2, 1, 3, 14, 13};
  for (const int i : kAdded) {
    alignas(8) CLIENTTABLEREC rec = Client("{N" + std::to_string(100 + i) + "}");
    roster_test::SetName(rec.caInfo.wszComputerName, kInOrder[i]);
    Insert(rec);
  }
  std::vector<std::string> expected;
  for (size_t i = 0; i < std::size(kInOrder); ++i)
    expected.push_back("{N" + std::to_string(100 + i) + "}");
  for (const DWORD descending : {0u, 1u}) {
    CLIENTQUERY q{};
    q.dwSort = CLIENTQUERY_SORT_NAME;
    q.bDescending = descending;
    q.dwLimit = 100;
    CLIENTTABLEREC* raw = nullptr;
    DWORD count = 0;
    DWORD total = 0;
    ASSERT_TRUE(DBQueryClientRecords(&q, &raw, &count, &total, &err_)) << err_;
    const std::unique_ptr<CLIENTTABLEREC, Freed> list(raw);
    EXPECT_EQ(Guids(raw, count), expected) << (descending ? "descending" : "ascending");
    // Turns the list round for the descending pass, the tied pair included, in line with
    // descending order reversing ties.
    std::reverse(expected.begin(), expected.end());
  }
  // A renamed client moves to its new place.
  alignas(8) CLIENTTABLEREC rec = Client("{N100}");
  // Formerly "a" and first of all, {N100} now belongs between "SEED-PC-2a" and "SEED-PC-10".
  roster_test::SetName(rec.caInfo.wszComputerName, "seed-pc-3");
  ASSERT_TRUE(DBUpdateClientRecord("{N100}", &rec, 0, &err_)) << err_;
  CLIENTQUERY q{};
  q.dwSort = CLIENTQUERY_SORT_NAME;
  q.dwLimit = 2;
  // With {N100} gone from the front, {N101} to {N110} fill offsets 0 to 9, so {N111} stands at 10
  // and the renamed client at 11.
  q.dwOffset = 10;
  CLIENTTABLEREC* raw = nullptr;
  DWORD count = 0;
  DWORD total = 0;
  ASSERT_TRUE(DBQueryClientRecords(&q, &raw, &count, &total, &err_)) << err_;
  const std::unique_ptr<CLIENTTABLEREC, Freed> list(raw);
  EXPECT_EQ(Guids(raw, count), (std::vector<std::string>{"{N111}", "{N100}"}));
}

TEST_F(QueryTest, BadQueriesAreRefusedAndTouchNothing) {
  const std::string longSearch(CLIENTQUERY_MAX_SEARCH + 1, 'a');
  // Starts from a query that is valid with its limit of 10 and applies one change, so each entry
  // below is refused for that change alone.
  const auto with = [](auto change) {
    CLIENTQUERY q{};
    q.dwLimit = 10;
    change(q);
    return q;
  };
  const CLIENTQUERY kBad[] = {
      with([](CLIENTQUERY& q) { q.dwLimit = 0; }),
      with([](CLIENTQUERY& q) { q.dwLimit = CLIENTQUERY_MAX_LIMIT + 1; }),
      with([](CLIENTQUERY& q) { q.dwSort = CLIENTQUERY_SORT_COUNT; }),
      with([](CLIENTQUERY& q) { q.bDescending = 2; }),
      with([](CLIENTQUERY& q) { q.dwFilters = 0x80; }),
      with([](CLIENTQUERY& q) { q.wReserved = 1; }),
      with([&](CLIENTQUERY& q) { q.pszSearch = longSearch.c_str(); }),
  };
  for (const CLIENTQUERY& q : kBad) {
    // A non-null pointer that is never followed; together with the count of 5 it shows that a
    // refused call resets its outputs rather than leaving them as they were.
    CLIENTTABLEREC* list = reinterpret_cast<CLIENTTABLEREC*>(this);
    DWORD count = 5;
    DWORD total = 5;
    err_ = 0;
    EXPECT_FALSE(DBQueryClientRecords(&q, &list, &count, &total, &err_));
    EXPECT_EQ(err_, kDbErrorInvalidArgument);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0u);
  }
  const CLIENTQUERY ok = with([](CLIENTQUERY&) {});
  CLIENTTABLEREC* list = nullptr;
  DWORD count = 0;
  DWORD total = 0;
  // The query and the pointers for the list and the total are each required; the rest of each call
  // is valid.
  EXPECT_FALSE(DBQueryClientRecords(nullptr, &list, &count, &total, &err_));
  EXPECT_FALSE(DBQueryClientRecords(&ok, nullptr, &count, &total, &err_));
  EXPECT_FALSE(DBQueryClientRecords(&ok, &list, &count, nullptr, &err_));
  EXPECT_EQ(err_, kDbErrorInvalidArgument);
  // The longest search is taken.
  const std::string longest(CLIENTQUERY_MAX_SEARCH, 'a');
  const CLIENTQUERY fits = with([&](CLIENTQUERY& q) { q.pszSearch = longest.c_str(); });
  EXPECT_TRUE(DBQueryClientRecords(&fits, &list, &count, &total, &err_)) << err_;
  // No client contains so long a run of the letter, so an accepted search gives a total of zero
  // and a null list.
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(list, nullptr);
}

// The version moves with every change, whoever makes it: this thread,
// another one, another process. On SQLite nothing else moves it; the
// PostgreSQL server's snapshot also moves for what other sessions do.
TEST_F(QueryTest, TheDataVersionMovesWithEveryChange) {
  const auto version = [this] {
    QWORD v = 0;
    EXPECT_TRUE(DBGetDataVersion(&v, &err_)) << err_;
    return v;
  };
  QWORD before = version();
  if (!OnPostgres()) {
    // Two readings in a row must agree, so asking for the version is no change either.
    EXPECT_EQ(version(), before);
    CLIENTTABLEREC* list = nullptr;
    DWORD count = 0;
    ASSERT_TRUE(DBGetClientRecordRange(0, 5, &list, &count, &err_));
    DBFreeClientTableRecords(list);
    EXPECT_EQ(version(), before) << "a read is no change";
  }
  Insert(Client("{VERSION-THIS-THREAD}"));
  QWORD after = version();
  EXPECT_NE(after, before) << "this thread's change";

  before = after;
  std::thread([] {
    DWORD error = 0;
    const CLIENTTABLEREC rec = Client("{VERSION-OTHER-THREAD}");
    // Joined before the version is read again, so the insert has finished by then.
    EXPECT_TRUE(DBInsertClientRecords(&rec, 1, &error)) << error;
  }).join();
  after = version();
  EXPECT_NE(after, before) << "another thread's change";

  before = after;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DWORD error = 0;
    // The child reports through its exit status, as a failed expectation in it would not reach the
    // parent's results. _exit skips the exit handlers and static destructors copied by the fork.
    _exit(DBDeleteClientRecord("{VERSION-OTHER-THREAD}", &error) ? 0 : 1);
  }
  int status = 0;
  // Waiting here makes sure the delete is over before the version is compared.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(version(), before) << "another process's change";

  QWORD* none = nullptr;
  EXPECT_FALSE(DBGetDataVersion(none, &err_));
  EXPECT_EQ(err_, kDbErrorInvalidArgument);
}

}  // namespace
}  // namespace clientdb_test
