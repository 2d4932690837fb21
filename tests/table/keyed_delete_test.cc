// DeleteClientTableRecByIP / DeleteClientTableRecByName: the table is
// rewritten into catemp.dat without every matching record, flushed, and put
// in the table's place in one step; a failure leaves the old table whole.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

#include "roster/roster.h"
#include "tests/table/table_fixture.h"

namespace roster {
namespace {

using namespace roster_test;

// Runs both delete functions through the same checks on a real table file. The usual test writes a
// table, calls Delete for each entry of kTwins, then compares the return value, the trace lines
// and the bytes left on disk. Delete clears the traces and the last error first, so what is
// compared belongs to that one call. Failures are arranged beforehand, through port faults or
// damaged files, and where a delete is refused the table has to be byte for byte what it was.
struct DeleteTwin {
  const char* function;
  std::function<BOOLEAN(const CLIENTTABLEREC& key)> del;
};

const DeleteTwin kTwins[] = {
    {"DeleteClientTableRecByIP",
     [](const CLIENTTABLEREC& k) { return DeleteClientTableRecByIP(k.caInfo.dwIPAddress); }},
    {"DeleteClientTableRecByName",
     [](const CLIENTTABLEREC& k) { return DeleteClientTableRecByName(k.caInfo.wszComputerName); }},
};

// Gives 0 when stat fails. Comparing the number from before and after a delete tells a replaced
// file from one rewritten in place, which the bytes alone cannot show.
ino_t Inode(const std::string& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class KeyedDeleteTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    a_ = Rec("alpha", 10, 1);
    b_ = Rec("beta", 20, 2);
    c_ = Rec("gamma", 30, 3);
    // Matches b_ by either key: the IP is the same 20 and the name differs only in case.
    b2_ = Rec("BETA", 20, 4);
    absent_ = Rec("nobody", 99, 5);
  }
  BOOLEAN Delete(const DeleteTwin& t, const CLIENTTABLEREC& key) {
    // The last error is reset because trace lines print it: the 2 in "read failed(2)" must come
    // from this call and not from an earlier one.
    Traces::Clear();
    port::SetLastError(0);
    return t.del(key);
  }
  CLIENTTABLEREC a_, b_, c_, b2_, absent_;
};

TEST_F(KeyedDeleteTest, EveryMatchGoesAndTheCountDropsByAsMany) {
  for (const DeleteTwin& t : kTwins) {
    SCOPED_TRACE(t.function);
    WriteTable(TableBytes(4, {a_, b_, c_, b2_}));
    // The key is the last record, yet b_ at index 1 goes as well: four records less two matches
    // leave a count of 2, with a_ and c_ in their old order.
    EXPECT_EQ(Delete(t, b2_), 1);
    EXPECT_EQ(ReadTable(), TableBytes(2, {a_, c_}));
    EXPECT_FALSE(FileExists(TempPath()));
    const std::string f = t.function;
    // AllLines also holds the helpers' lines, so this fixes the order of the steps: the table's
    // path, then the folder, then the header.
    EXPECT_EQ(AllLines(),
              (Lines{f + " 2:Entry", "GetClientTablePath 2:Entry", "GetClientTablePath 2:Exit",
                     "GetClientTableFolder 2:Entry", "GetClientTableFolder 2:Exit",
                     "GetClientTableHeader 2:Entry", "GetClientTableHeader 2:After Read",
                     "GetClientTableHeader 2:Exit", f + " 2:Exit"}));
  }
}

TEST_F(KeyedDeleteTest, TablesThatHoldNoMatchAreStillRewritten) {
  for (const DeleteTwin& t : kTwins) {
    SCOPED_TRACE(t.function);
    struct Case {
      const char* what;
      Bytes before;
      Bytes after;
    };
    const Case cases[] = {
        {"no match", TableBytes(2, {a_, b_}), TableBytes(2, {a_, b_})},
        {"empty table", TableBytes(0, {}), TableBytes(0, {})},
        // Only the counted records are copied.
        {"uncounted record", TableBytes(1, {a_, b_}), TableBytes(1, {a_})},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      WriteTable(c.before);
      // Taken before the call. The old table still exists while the copy is created beside it, so
      // the two files cannot share an inode number.
      const ino_t old = Inode(TablePath());
      EXPECT_EQ(Delete(t, absent_), 1);
      EXPECT_EQ(ReadTable(), c.after);
      EXPECT_NE(Inode(TablePath()), old);  // a new file took the table's place
      EXPECT_EQ(LinesOf(t.function), (Lines{"2:Entry", "2:Exit"}));
    }
  }
}

TEST_F(KeyedDeleteTest, BadTablesAreLeftAsTheyWere) {
  Bytes lower = TableBytes(1, {a_});
  lower[3] = 't';
  for (const DeleteTwin& t : kTwins) {
    SCOPED_TRACE(t.function);
    struct Case {
      const char* what;
      Bytes file;
      const char* line;
    };
    // The last error is the missing copy's existence test.
    const Case cases[] = {
        {"count 5 on 3 records", TableBytes(5, {a_, b_, c_}), "1:read failed(2)"},
        {"count 0xFFFFFFFF", TableBytes(0xFFFFFFFFu, {a_, b_}), "1:read failed(2)"},
        {"wrong magic", lower, "1:GetClientTableHeader Failed"},
        {"short header", HeaderBytes(2, "ACC"), "1:GetClientTableHeader Failed"},
    };
    // With count 5 on three records the copy is already started when the data runs out, so the
    // check of TempPath() below also covers its removal.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      WriteTable(c.file);
      EXPECT_EQ(Delete(t, b_), 0);
      EXPECT_EQ(LinesOf(t.function), (Lines{"2:Entry", c.line}));
      EXPECT_EQ(ReadTable(), c.file);
      EXPECT_FALSE(FileExists(TempPath()));
    }
    std::remove(TablePath().c_str());
    EXPECT_EQ(Delete(t, b_), 0);
    EXPECT_EQ(LinesOf(t.function), (Lines{"2:Entry", "1:open failed(2)"}));
    EXPECT_FALSE(FileExists(TablePath()));
  }
}

TEST_F(KeyedDeleteTest, ALeftOverCopyIsRemovedFirst) {
  for (const DeleteTwin& t : kTwins) {
    SCOPED_TRACE(t.function);
    WriteTable(TableBytes(2, {a_, b_}));
    // Longer than the new table of 8 + 5990 = 5998 bytes. If the old copy were reopened without
    // being emptied, 0x77 bytes would trail the record and the comparison would fail.
    WriteFileBytes(TempPath(), Bytes(20000, 0x77));
    EXPECT_EQ(Delete(t, a_), 1);
    EXPECT_EQ(ReadTable(), TableBytes(1, {b_}));
    EXPECT_FALSE(FileExists(TempPath()));

    // A left-over copy that cannot be removed stops the delete.
    WriteFileBytes(TempPath(), Bytes(10, 0x77));
    // Hits the removal of the old copy. The fault has to be used up here, since the next twin's
    // first delete must be able to remove a left-over copy.
    port::InjectFault(port::Op::kRemove, port::kErrorAccessDenied);
    EXPECT_EQ(Delete(t, b_), 0);
    EXPECT_EQ(LinesOf(t.function), (Lines{"2:Entry", "1:remove failed for (5)"}));
    EXPECT_EQ(ReadTable(), TableBytes(1, {b_}));
    EXPECT_EQ(ReadFileBytes(TempPath()), Bytes(10, 0x77));
    std::remove(TempPath().c_str());
  }
}

TEST_F(KeyedDeleteTest, LargeTablesKeepEveryOtherRecordInOrder) {
  // Matches at the edges of the reads (1, 2, 4, ... then 128 records at a
  // time), side by side, first and last; a record behind the count goes.
  const std::vector<size_t> victims = {0, 1, 2, 3, 6, 7, 127, 128, 254, 255, 256, 400, 599};
  // The reads start at indexes 0, 1, 3, 7, 15, 31, 63, 127, 255 and so on, as 1 + 2 + 4 + ... + 64
  // = 127. So the victims 2 and 3, 6 and 7, and 254 and 255 sit on the two sides of an edge, while
  // 127 and 128 share a read.
  std::vector<CLIENTTABLEREC> all, kept;
  for (size_t i = 0; i < 600; ++i) {
    const bool victim = std::find(victims.begin(), victims.end(), i) != victims.end();
    all.push_back(Rec(victim ? "victim" : "pc" + std::to_string(i),
                      victim ? 7 : static_cast<DWORD>(1000 + i), static_cast<uint32_t>(i)));
    if (!victim) kept.push_back(all.back());
  }
  // Ends up with 601 records under a count of 600. The 13 victims and the uncounted last one go,
  // so 587 are expected.
  std::vector<CLIENTTABLEREC> file = all;
  file.push_back(Rec("behind", 2000, 9999));
  const CLIENTTABLEREC key = Rec("victim", 7, 1);
  for (const DeleteTwin& t : kTwins) {
    SCOPED_TRACE(t.function);
    WriteTable(TableBytes(600, file));
    EXPECT_EQ(Delete(t, key), 1);
    EXPECT_EQ(ReadTable(), TableBytes(static_cast<uint32_t>(kept.size()), kept));
  }
  // A partial record within the count, far in: the table stays whole.
  Bytes partial = TableBytes(600, std::vector<CLIENTTABLEREC>(all.begin(), all.begin() + 500));
  partial.resize(partial.size() + 100, 0x55);
  for (const DeleteTwin& t : kTwins) {
    SCOPED_TRACE(t.function);
    WriteTable(partial);
    EXPECT_EQ(Delete(t, key), 0);
    // The short read sets no error: what the copy's removal left (2).
    EXPECT_EQ(LinesOf(t.function), (Lines{"2:Entry", "1:read failed(2)"}));
    EXPECT_EQ(ReadTable(), partial);
    EXPECT_FALSE(FileExists(TempPath()));
  }
}

TEST_F(KeyedDeleteTest, EveryFailedStepRemovesTheCopyAndKeepsTheTable) {
  // Deleting a from {a, b}: seeks are the header 1, the copy 2 and 3;
  // writes the copy's header 1, b 2, the header again 3; reads the header
  // 1, a 2, b 3; opens the table 1, the copy 2.
  struct Case {
    const char* what;
    port::Op op;
    DWORD error;
    // Counts the calls of this operation that go through before the one that fails. For "read a
    // record" it is 2: the header and a_ are read, then b_ fails.
    int skip;
    const char* line;
  };
  // The header is written twice because the number of kept records is known only after the
  // copying. For kWrite, skips 0 and 2 hit the two header writes and skip 1 hits the record
  // between them.
  const Case cases[] = {
      {"open the copy", port::Op::kOpen, port::kErrorAccessDenied, 1, "1:open failed(5)"},
      {"seek the copy", port::Op::kSeek, port::kErrorInvalidHandle, 1, "1:lseek failed(6)"},
      {"write the header", port::Op::kWrite, port::kErrorDiskFull, 0, "1:write failed(112)"},
      {"read a record", port::Op::kRead, port::kErrorReadFault, 2, "1:read failed(30)"},
      {"write a record", port::Op::kWrite, port::kErrorDiskFull, 1, "1:write failed(112)"},
      {"seek to rewrite the header", port::Op::kSeek, port::kErrorInvalidHandle, 2,
       "1:lseek failed(6)"},
      {"rewrite the header", port::Op::kWrite, port::kErrorDiskFull, 2, "1:write failed(112)"},
      {"give the copy the table's rights", port::Op::kCopyAccessRights, port::kErrorAccessDenied, 0,
       "1:chmod failed(5)"},
      {"flush the copy", port::Op::kFlush, port::kErrorWriteFault, 0, "1:flush failed(29)"},
      {"replace the table", port::Op::kReplace, port::kErrorAccessDenied, 0, "1:rename failed(5)"},
  };
  for (const DeleteTwin& t : kTwins) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(t.function) + " / " + c.what);
      const Bytes before = TableBytes(2, {a_, b_});
      WriteTable(before);
      port::ClearFaults();
      port::InjectFault(c.op, c.error, c.skip);
      EXPECT_EQ(Delete(t, a_), 0);
      port::ClearFaults();
      EXPECT_EQ(LinesOf(t.function), (Lines{"2:Entry", c.line}));
      EXPECT_EQ(ReadTable(), before);
      EXPECT_FALSE(FileExists(TempPath()));
    }
  }
  // A short write of a record is a failed write as well.
  WriteTable(TableBytes(2, {a_, b_}));
  port::InjectShortTransfer(port::Op::kWrite, 100, 1);
  EXPECT_EQ(DeleteClientTableRecByIP(10), 0);
  EXPECT_EQ(ReadTable(), TableBytes(2, {a_, b_}));
  EXPECT_FALSE(FileExists(TempPath()));
}

TEST_F(KeyedDeleteTest, TheNewTableKeepsTheOldRightsAndItsFolderIsFlushed) {
  for (const DeleteTwin& t : kTwins) {
    SCOPED_TRACE(t.function);
    // 0444 has no write bit. Replacing a file needs write access to its folder, not to the file,
    // so the delete has to succeed here as well.
    for (mode_t mode : {0600, 0640, 0444}) {
      SCOPED_TRACE(mode);
      WriteTable(TableBytes(2, {a_, b_}));
      ASSERT_EQ(chmod(TablePath().c_str(), mode), 0);
      EXPECT_EQ(Delete(t, a_), 1);
      struct stat st = {};
      ASSERT_EQ(stat(TablePath().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, mode);
      chmod(TablePath().c_str(), 0644);
      EXPECT_EQ(ReadTable(), TableBytes(1, {b_}));
    }
    // The replacement is in place when the folder cannot be flushed: the
    // delete succeeds and says so at level 1.
    WriteTable(TableBytes(2, {a_, b_}));
    port::InjectFault(port::Op::kFlushFolder, port::kErrorWriteFault);
    EXPECT_EQ(Delete(t, a_), 1);
    EXPECT_EQ(LinesOf(t.function), (Lines{"2:Entry", "1:folder flush failed(29)", "2:Exit"}));
    EXPECT_EQ(ReadTable(), TableBytes(1, {b_}));
  }
}

TEST_F(KeyedDeleteTest, ALinkInTheCopysPlaceIsRemovedNotFollowed) {
  // An array and not a pointer to a literal, because mkdtemp writes the final name over the six X.
  char outside[] = "/tmp/roster-outside-XXXXXX";
  ASSERT_NE(mkdtemp(outside), nullptr);
  const std::string target = std::string(outside) + "/table";
  for (const DeleteTwin& t : kTwins) {
    SCOPED_TRACE(t.function);
    // Dangling comes first, while the target does not exist: opening the copy through the link
    // would create it. With a target present, following the link would change its three bytes
    // instead.
    for (bool dangling : {true, false}) {
      SCOPED_TRACE(dangling ? "dangling" : "to a file");
      if (!dangling) WriteFileBytes(target, {1, 2, 3});
      WriteTable(TableBytes(2, {a_, b_}));
      ASSERT_EQ(symlink(target.c_str(), TempPath().c_str()), 0);
      EXPECT_EQ(Delete(t, a_), 1);
      EXPECT_EQ(ReadTable(), TableBytes(1, {b_}));
      struct stat st = {};
      // lstat looks at the entry itself. stat would follow a link that had been renamed into the
      // table's place and report the file behind it.
      ASSERT_EQ(lstat(TablePath().c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_NE(lstat(TempPath().c_str(), &st), 0);
      if (dangling) {
        EXPECT_FALSE(FileExists(target));
      } else {
        EXPECT_EQ(ReadFileBytes(target), (Bytes{1, 2, 3}));
      }
      // The next twin's dangling case needs the target gone, and the rmdir at the end removes only
      // an empty folder.
      std::remove(target.c_str());
    }
  }
  rmdir(outside);
}

TEST_F(KeyedDeleteTest, RefusalsAndPathFailures) {
  EXPECT_EQ(DeleteClientTableRecByName(nullptr), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "1:NULL Parameter received"}));
  // GetClientTablePath fails without this variable. The delete traces that at level 2, unlike the
  // failed steps in the tests above, which are traced at level 1.
  unsetenv("ROSTER_CONSOLE_ROOT");
  for (const DeleteTwin& t : kTwins) {
    EXPECT_EQ(Delete(t, a_), 0);
    EXPECT_EQ(LinesOf(t.function), (Lines{"2:Entry", "2:GetClientTablePath Failed"}));
  }
}

}  // namespace
}  // namespace roster
