// Ranges by position read page after page, checked against a model of the
// table kept by the test (what counting from the first client gives), while
// this connection, another process and a restore change the table between
// the pages; and paging by key.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "tests/clientdb/clientdb_fixture.h"

namespace clientdb_test {
namespace {

using Strings = std::vector<std::string>;

class PositionsTest : public ClientDbTest {
 protected:
  void Add(const std::string& guid) {
    Insert(Client(guid, static_cast<uint32_t>(model_.size())));
    model_.push_back(guid);
  }
  void AddMany(int n, const std::string& prefix) {
    for (int i = 0; i < n; ++i) Add(prefix + std::to_string(i) + "}");
  }
  void Remove(size_t position) {
    ASSERT_TRUE(DBDeleteClientRecord(model_[position].c_str(), &err_)) << err_;
    model_.erase(model_.begin() + static_cast<std::ptrdiff_t>(position));
  }

  Strings Range(DWORD first, DWORD last) {
    CLIENTTABLEREC* list = nullptr;
    DWORD count = 0;
    if (!DBGetClientRecordRange(first, last, &list, &count, &err_)) {
      return {"error " + std::to_string(err_)};
    }
    Strings guids = Guids(list, count);
    EXPECT_TRUE(DBFreeClientTableRecords(list));
    return guids;
  }
  // What counting from the first client gives.
  Strings Expected(DWORD first, DWORD last) const {
    Strings out;
    for (uint64_t p = first; p <= last && p < model_.size(); ++p) out.push_back(model_[p]);
    return out;
  }
  void ExpectPage(DWORD first, DWORD last) {
    EXPECT_EQ(Range(first, last), Expected(first, last)) << "positions " << first << ".." << last;
  }

  // Runs `work` in a child process (its own connection) and waits for it.
  static void InAnotherProcess(const std::function<bool()>& work) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(work() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  Strings model_;
};

TEST_F(PositionsTest, PagesMatchTheCountedPositionsOnRandomChanges) {
  AddMany(300, "{r");
  std::mt19937 random(23);
  auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random); };
  int added = 0;
  for (int round = 0; round < 40; ++round) {
    // A walk of pages that follow on, with now and then a jump forwards,
    // a jump back, or a change of our own between two pages.
    DWORD first = pick(20);
    while (first < model_.size() + 10) {
      const DWORD size = 1 + pick(40);
      ExpectPage(first, first + size - 1);
      first += size;
      switch (pick(8)) {
        case 0:
          first += pick(30);
          break;
        case 1:
          first -= std::min<DWORD>(first, pick(60));
          break;
        case 2:
          if (!model_.empty()) Remove(pick(static_cast<uint32_t>(model_.size())));
          break;
        case 3:
          Add("{new" + std::to_string(added++) + "}");
          break;
        default:
          break;
      }
    }
  }
}

TEST_F(PositionsTest, AnotherProcessesInsertsAndDeletesBetweenPagesMovePositions) {
  AddMany(120, "{p");
  ExpectPage(0, 49);
  // Deleted before the page just read and in the one to come; added at the end.
  const std::vector<size_t> gone = {3, 10, 60, 61};
  InAnotherProcess([&] {
    DWORD err = 0;
    for (size_t p : gone) {
      if (!DBDeleteClientRecord(model_[p].c_str(), &err)) return false;
    }
    CLIENTTABLEREC rec = Client("{late}");
    return DBInsertClientRecord(&rec, &err) != 0;
  });
  for (auto p = gone.rbegin(); p != gone.rend(); ++p) {
    model_.erase(model_.begin() + static_cast<std::ptrdiff_t>(*p));
  }
  model_.push_back("{late}");
  ExpectPage(50, 99);
  // An update elsewhere moves nothing; the next page still follows on.
  InAnotherProcess([&] {
    DWORD err = 0;
    CLIENTTABLEREC rec = Client(model_[100], 77);
    return DBUpdateClientRecord(model_[100].c_str(), &rec, 0, &err) != 0;
  });
  ExpectPage(100, 149);
  // The same after a delete of everything and fresh clients.
  InAnotherProcess([] {
    DWORD err = 0;
    if (!DBDeleteAllClientRecords(&err)) return false;
    for (int i = 0; i < 200; ++i) {
      CLIENTTABLEREC rec = Client("{again" + std::to_string(i) + "}");
      if (!DBInsertClientRecord(&rec, &err)) return false;
    }
    return true;
  });
  model_.clear();
  for (int i = 0; i < 200; ++i) model_.push_back("{again" + std::to_string(i) + "}");
  ExpectPage(150, 199);
}

TEST_F(PositionsTest, ARolledBackBracketLeavesNoPositionBehind) {
  AddMany(40, "{b");
  ExpectPage(0, 9);
  ASSERT_TRUE(DBBeginTransaction(&err_));
  ASSERT_TRUE(DBDeleteClientRecord(model_[2].c_str(), &err_));
  CLIENTTABLEREC rec = Client("{inside}");
  ASSERT_TRUE(DBInsertClientRecord(&rec, &err_));
  // Inside the bracket: its own changes counted.
  Strings inside = Expected(11, 20);
  EXPECT_EQ(Range(10, 19), inside);
  ASSERT_TRUE(DBEndTransaction(0, &err_));
  ExpectPage(10, 19);
  // A change undone in an inner level, another one kept by the outer.
  ASSERT_TRUE(DBBeginTransaction(&err_));
  ASSERT_TRUE(DBBeginTransaction(&err_));
  ASSERT_TRUE(DBInsertClientRecord(&rec, &err_));
  ASSERT_TRUE(DBEndTransaction(0, &err_));
  Remove(1);
  ASSERT_TRUE(DBEndTransaction(1, &err_));
  ExpectPage(20, 29);
  ExpectPage(30, 39);
}

TEST_F(PositionsTest, ARestoreBetweenPagesIsCountedAnew) {
  CLIENTDB_SQLITE_ONLY();
  AddMany(30, "{old");
  const std::u16string copy = roster_test::U(root_->File("copy.db"));
  ASSERT_TRUE(DBBackupDatabase(copy.c_str(), &err_)) << err_;
  const Strings saved = model_;
  ExpectPage(0, 4);
  for (int i = 0; i < 5; ++i) Remove(0);
  ExpectPage(5, 9);
  // Back to the copy: the same positions hold other clients again.
  ASSERT_TRUE(DBRestoreDatabase(copy.c_str(), &err_)) << err_;
  model_ = saved;
  ExpectPage(10, 14);
}

TEST_F(PositionsTest, PagesByKeyGoOnFromTheLastClientWhateverChangesMeanwhile) {
  AddMany(25, "{k");
  QWORD key = 0;
  Strings seen;
  auto page = [&](DWORD max) {
    CLIENTTABLEREC* list = nullptr;
    DWORD count = 0;
    EXPECT_TRUE(DBGetClientRecordsAfter(&key, max, &list, &count, &err_)) << err_;
    Strings guids = Guids(list, count);
    EXPECT_TRUE(DBFreeClientTableRecords(list));
    seen.insert(seen.end(), guids.begin(), guids.end());
    return count;
  };
  EXPECT_EQ(page(10), 10u);
  // A delete before the key and after it, an add at the end: nothing seen
  // twice, nothing present all along missed.
  ASSERT_TRUE(DBDeleteClientRecord("{k2}", &err_));
  ASSERT_TRUE(DBDeleteClientRecord("{k15}", &err_));
  Add("{k-late}");
  while (page(7) != 0) {
  }
  Strings expected;
  for (const std::string& g : model_) {
    if (g != "{k2}" && g != "{k15}") expected.push_back(g);
  }
  expected.insert(expected.begin() + 2, "{k2}");  // read before its delete
  EXPECT_EQ(seen, expected);
  const QWORD end = key;
  EXPECT_EQ(page(5), 0u);
  EXPECT_EQ(key, end);

  CLIENTTABLEREC* list = nullptr;
  DWORD count = 0;
  key = 0;
  EXPECT_FALSE(DBGetClientRecordsAfter(&key, 0, &list, &count, &err_));
  EXPECT_EQ(err_, kDbErrorInvalidArgument);
  EXPECT_FALSE(DBGetClientRecordsAfter(nullptr, 5, &list, &count, &err_));
  EXPECT_EQ(err_, kDbErrorInvalidArgument);
}

}  // namespace
}  // namespace clientdb_test
