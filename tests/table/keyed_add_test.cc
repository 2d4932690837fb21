// AddClientTableRecByIP / AddClientTableRecByName: create, overwrite in
// place or append behind the last counted record; a file whose header
// cannot be read is never changed.
#include <sys/mount.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "roster/roster.h"
#include "tests/table/table_fixture.h"

namespace roster {
namespace {

using namespace roster_test;

struct AddTwin {
  const char* function;
  // Adds `rec` under the key of `key`.
  std::function<BOOLEAN(const CLIENTTABLEREC& key, const CLIENTTABLEREC* rec)> add;
  const char* mismatch;
  const char* searchFailed;
  const char* afterSearch;
  const char* found;
  // `other` carries the same key as `rec` for this twin and new content.
  std::function<CLIENTTABLEREC(const CLIENTTABLEREC& rec)> sameKey;
};

const AddTwin kTwins[] = {
    {"AddClientTableRecByIP",
     [](const CLIENTTABLEREC& k, const CLIENTTABLEREC* r) {
       return AddClientTableRecByIP(k.caInfo.dwIPAddress, r);
     },
     "1:Invalid IP Address", "1:GetIndexForWriteByIP Failed", "2:After GetIndexForWriteByIP",
     "2:1 == iRetVal Record found with Required IP",
     [](const CLIENTTABLEREC& r) { return Rec("renamed", r.caInfo.dwIPAddress, 77); }},
    {"AddClientTableRecByName",
     [](const CLIENTTABLEREC& k, const CLIENTTABLEREC* r) {
       return AddClientTableRecByName(k.caInfo.wszComputerName, r);
     },
     "1:Invalid Computer Name", "1:GetIndexForWriteByName Failed", "2:After GetIndexForWriteByName",
     "2:1 == iRetVal Record found with Required Computername",
     [](const CLIENTTABLEREC& r) {
       // Differs from the stored name only in the case of A-Z.
       std::string upper = Utf8(r.caInfo.wszComputerName);
       for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       return Rec(upper, 4242, 77);
     }},
};

class KeyedAddTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    a_ = Rec("alpha", 10, 1);
    b_ = Rec("beta", 20, 2);
    c_ = Rec("gamma", 30, 3);
  }
  CLIENTTABLEREC a_, b_, c_;
};

TEST_F(KeyedAddTest, FirstAddCreatesTheTable) {
  for (const AddTwin& t : kTwins) {
    SCOPED_TRACE(t.function);
    std::remove(TablePath().c_str());
    Traces::Clear();
    EXPECT_EQ(t.add(a_, &a_), 1);
    EXPECT_EQ(ReadTable(), TableBytes(1, {a_}));
    const std::string f = t.function;
    EXPECT_EQ(AllLines(), (Lines{f + " 2:Entry", "GetClientTablePath 2:Entry",
                                 "GetClientTablePath 1:GetShortPathName Failed(2)",
                                 "GetClientTablePath 2:Exit", f + " 2:After Open",
                                 f + " 2:Before write", f + " 2:after write", f + " 2:Exit"}));
  }
}

TEST_F(KeyedAddTest, SameKeyOverwritesInPlaceAndANewKeyAppends) {
  for (const AddTwin& t : kTwins) {
    SCOPED_TRACE(t.function);
    std::remove(TablePath().c_str());
    ASSERT_EQ(t.add(a_, &a_), 1);
    Traces::Clear();
    ASSERT_EQ(t.add(b_, &b_), 1);
    EXPECT_EQ(LinesOf(t.function),
              (Lines{"2:Entry", "2:After Open", t.afterSearch, "2:2 == iRetVal Record not found",
                     "2:Before write", "2:after write", "2:Exit"}));
    const CLIENTTABLEREC again = t.sameKey(a_);
    Traces::Clear();
    ASSERT_EQ(t.add(again, &again), 1);
    EXPECT_EQ(LinesOf(t.function), (Lines{"2:Entry", "2:After Open", t.afterSearch, t.found,
                                          "2:Before write", "2:after write", "2:Exit"}));
    EXPECT_EQ(ReadTable(), TableBytes(2, {again, b_}));
  }
}

// The file read as bytes at the offsets of the layout, not through the
// record structure.
TEST_F(KeyedAddTest, RecordsLieAtTheOffsetsOfTheLayout) {
  ASSERT_EQ(AddClientTableRecByIP(10, &a_), 1);
  ASSERT_EQ(AddClientTableRecByName(u"beta", &b_), 1);
  const Bytes file = ReadTable();
  ASSERT_EQ(file.size(), 8 + 2 * kRec);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), (Bytes{'A', 'C', 'C', 'T', 2, 0, 0, 0}));
  const size_t second = 8 + kRec;
  EXPECT_EQ(Bytes(file.begin() + second + 1600, file.begin() + second + 1604),
            (Bytes{20, 0, 0, 0}));
  EXPECT_EQ(Bytes(file.begin() + second + 40, file.begin() + second + 50),
            (Bytes{'b', 0, 'e', 0, 't', 0, 'a', 0, 0, 0}));
}

// A caller's record may lie at any address: the key check does not read
// the packed name through a pointer into it (the sanitizer build checks).
TEST_F(KeyedAddTest, ARecordAtAnOddAddressIsAdded) {
  for (const AddTwin& t : kTwins) {
    SCOPED_TRACE(t.function);
    std::remove(TablePath().c_str());
    Bytes buffer(sizeof(CLIENTTABLEREC) + 1);
    std::memcpy(buffer.data() + 1, &a_, sizeof(a_));
    EXPECT_EQ(t.add(a_, reinterpret_cast<const CLIENTTABLEREC*>(buffer.data() + 1)), 1);
    EXPECT_EQ(ReadTable(), TableBytes(1, {a_}));
  }
}

TEST_F(KeyedAddTest, KeyMustAgreeWithTheRecord) {
  for (const AddTwin& t : kTwins) {
    SCOPED_TRACE(t.function);
    WriteTable(TableBytes(1, {a_}));
    Traces::Clear();
    EXPECT_EQ(t.add(b_, &a_), 0);
    EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", t.mismatch}));
    Traces::Clear();
    EXPECT_EQ(t.add(a_, nullptr), 0);
    EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "1:NULL ParameterReceived"}));
    EXPECT_EQ(ReadTable(), TableBytes(1, {a_}));
  }
  Traces::Clear();
  EXPECT_EQ(AddClientTableRecByName(nullptr, &a_), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "1:NULL ParameterReceived"}));
}

TEST_F(KeyedAddTest, AppendsLandBehindTheLastCountedRecord) {
  Bytes torn = TableBytes(1, {a_});
  torn.resize(torn.size() + 100, 0x11);
  for (const AddTwin& t : kTwins) {
    SCOPED_TRACE(t.function);
    // b is left over from an append whose header update failed: not a
    // record. The next append goes over it and is counted itself.
    WriteTable(TableBytes(1, {a_, b_}));
    ASSERT_EQ(t.add(c_, &c_), 1);
    EXPECT_EQ(ReadTable(), TableBytes(2, {a_, c_}));

    // Its key is not found either: adding it again appends it, counted.
    WriteTable(TableBytes(1, {a_, b_}));
    const CLIENTTABLEREC b2 = t.sameKey(b_);
    ASSERT_EQ(t.add(b2, &b2), 1);
    EXPECT_EQ(ReadTable(), TableBytes(2, {a_, b2}));

    // Part of a record behind the count (a torn append) is written over.
    WriteTable(torn);
    ASSERT_EQ(t.add(c_, &c_), 1);
    EXPECT_EQ(ReadTable(), TableBytes(2, {a_, c_}));

    // A file shorter than its count is appended to at its end.
    WriteTable(TableBytes(3, {a_}));
    ASSERT_EQ(t.add(c_, &c_), 1);
    EXPECT_EQ(ReadTable(), TableBytes(4, {a_, c_}));
  }
}

// A failed header update or a torn append, then every kind of operation:
// each sees exactly the counted records, and no record whose add returned 1
// is lost.
TEST_F(KeyedAddTest, AFailedAppendLeavesNothingTheNextOperationsSee) {
  const CLIENTTABLEREC d = Rec("delta", 40, 4);
  const std::function<void()> failures[] = {
      [] { port::InjectFault(port::Op::kWrite, port::kErrorDiskFull, 1); },  // header
      [] { port::InjectShortTransfer(port::Op::kWrite, 100); },              // torn record
  };
  for (const auto& fail : failures) {
    WriteTable(TableBytes(1, {a_}));
    fail();
    EXPECT_EQ(AddClientTableRecByIP(20, &b_), 0);
    port::ClearFaults();
    EXPECT_GT(ReadTable().size(), TableBytes(1, {a_}).size());  // something was left

    ASSERT_EQ(AddClientTableRecByIP(30, &c_), 1);
    CLIENTTABLEREC got;
    ASSERT_EQ(GetClientTableRec(1, &got), 1);
    EXPECT_EQ(RecordBytes(got), RecordBytes(c_));
    EXPECT_EQ(GetClientTableRecByIP(20, &got), 0);
    // A set finds only counted records: b is not there to be changed.
    EXPECT_EQ(SetClientTableRecByIP(20, &b_), 0);
    ASSERT_EQ(AddClientTableRecByName(d.caInfo.wszComputerName, &d), 1);
    // The next delete copies the counted records: c and d stay.
    ASSERT_EQ(DeleteClientTableRecByIP(10), 1);
    EXPECT_EQ(ReadTable(), TableBytes(2, {c_, d}));
  }
}

TEST_F(KeyedAddTest, FilesThatCannotBeTrustedAreLeftUnchanged) {
  Bytes partial = TableBytes(2, {a_});  // the second counted record is partial
  partial.resize(partial.size() + 100, 0x11);
  Bytes seven = HeaderBytes(0);
  seven.pop_back();
  for (const AddTwin& t : kTwins) {
    SCOPED_TRACE(t.function);
    struct Case {
      const char* what;
      Bytes file;
      Lines lines;
    };
    const Case cases[] = {
        {"lower-case magic", TableBytes(1, {a_}), {}},
        {"seven-byte header", seven, {"2:Entry", "2:After Open", "1:GetClientTableHeader Failed"}},
        {"partial record", partial, {"2:Entry", "2:After Open", t.searchFailed}},
        // One more record would wrap the count to 0.
        {"count 0xFFFFFFFF",
         TableBytes(0xFFFFFFFFu, {a_}),
         {"2:Entry", "2:After Open", t.afterSearch, "2:2 == iRetVal Record not found",
          "1:Record count full (FFFFFFFF)"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Bytes file = c.file;
      Lines lines = c.lines;
      if (lines.empty()) {
        file[0] = 'a';
        file[1] = 'c';
        file[2] = 'c';
        file[3] = 't';
        lines = {"2:Entry", "2:After Open", "1:GetClientTableHeader Failed"};
      }
      WriteTable(file);
      Traces::Clear();
      EXPECT_EQ(t.add(c_, &c_), 0);
      EXPECT_EQ(LinesOf(t.function), lines);
      EXPECT_EQ(ReadTable(), file);
    }
    // With the count at its limit a record that is found is still overwritten.
    WriteTable(TableBytes(0xFFFFFFFFu, {a_}));
    const CLIENTTABLEREC a2 = t.sameKey(a_);
    EXPECT_EQ(t.add(a2, &a2), 1);
    EXPECT_EQ(ReadTable(), TableBytes(0xFFFFFFFFu, {a2}));
  }
}

TEST_F(KeyedAddTest, FailedStepsOnAnExistingTable) {
  // Calls on an existing table: seeks are header 1, search 2, the end 3,
  // the append position 4, header again 5; writes are the record 1, the
  // header 2.
  struct Case {
    const char* what;
    std::function<void()> inject;
    Lines tail;
    Bytes after;  // empty: unchanged
  };
  for (const AddTwin& t : kTwins) {
    SCOPED_TRACE(t.function);
    const Bytes before = TableBytes(1, {a_});
    const Case cases[] = {
        {"open",
         [] { port::InjectFault(port::Op::kOpen, port::kErrorAccessDenied); },
         {"1:open failed(5)"},
         {}},
        {"seek to the end",
         [] { port::InjectFault(port::Op::kSeek, port::kErrorInvalidHandle, 2); },
         {"2:After Open", t.afterSearch, "2:2 == iRetVal Record not found", "1:lseek Failed (6)"},
         {}},
        {"seek to the append position",
         [] { port::InjectFault(port::Op::kSeek, port::kErrorInvalidHandle, 3); },
         {"2:After Open", t.afterSearch, "2:2 == iRetVal Record not found", "1:lseek Failed (6)"},
         {}},
        {"record write",
         [] { port::InjectFault(port::Op::kWrite, port::kErrorDiskFull); },
         {"2:After Open", t.afterSearch, "2:2 == iRetVal Record not found", "2:Before write",
          "1:write failed(112)"},
         {}},
        {"header seek",
         [] { port::InjectFault(port::Op::kSeek, port::kErrorInvalidHandle, 4); },
         {"2:After Open", t.afterSearch, "2:2 == iRetVal Record not found", "2:Before write",
          "1:lseek Failed (6)"},
         TableBytes(1, {a_, b_})},
        // The record is on disk but not counted: the readers do not see it.
        {"header write",
         [] { port::InjectFault(port::Op::kWrite, port::kErrorDiskFull, 1); },
         {"2:After Open", t.afterSearch, "2:2 == iRetVal Record not found", "2:Before write",
          "1:write failed for Header(112)"},
         TableBytes(1, {a_, b_})},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      WriteTable(before);
      port::ClearFaults();
      c.inject();
      Traces::Clear();
      EXPECT_EQ(t.add(b_, &b_), 0);
      port::ClearFaults();
      Lines expected{"2:Entry"};
      expected.insert(expected.end(), c.tail.begin(), c.tail.end());
      EXPECT_EQ(LinesOf(t.function), expected);
      EXPECT_EQ(ReadTable(), c.after.empty() ? before : c.after);
    }
  }
}

// The existence test can answer "missing" for a table that is there (an
// error other than "not found", or another process that created it just
// now): the table is not created over it, the add goes on as an update.
TEST_F(KeyedAddTest, ATableThatExistsAfterAllIsNeverCreatedOver) {
  for (const AddTwin& t : kTwins) {
    SCOPED_TRACE(t.function);
    WriteTable(TableBytes(2, {a_, b_}));
    port::InjectFault(port::Op::kAccess, port::kErrorAccessDenied);
    Traces::Clear();
    EXPECT_EQ(t.add(c_, &c_), 1);
    EXPECT_EQ(ReadTable(), TableBytes(3, {a_, b_, c_}));
    EXPECT_EQ(LinesOf(t.function),
              (Lines{"2:Entry", "2:After Open", t.afterSearch, "2:2 == iRetVal Record not found",
                     "2:Before write", "2:after write", "2:Exit"}));
  }
}

// A table whose creation cannot write the header (a full disk) is removed
// by the add that created it; the next add creates it anew.
TEST_F(KeyedAddTest, AFailedFirstHeaderLeavesNoTable) {
  const std::function<void()> failures[] = {
      [] { port::InjectFault(port::Op::kWrite, port::kErrorDiskFull); },
      [] { port::InjectShortTransfer(port::Op::kWrite, 4); },  // "ACCT" and no count
      [] { port::InjectFault(port::Op::kSeek, port::kErrorInvalidHandle); },
  };
  // A short write shows the last error of before: the missing table's 2.
  const char* const lines[] = {"1:write failed for Header(112)", "1:write failed for Header(2)",
                               "1:lseek Failed (6)"};
  for (size_t i = 0; i < std::size(failures); ++i) {
    SCOPED_TRACE(lines[i]);
    std::remove(TablePath().c_str());
    failures[i]();
    Traces::Clear();
    EXPECT_EQ(AddClientTableRecByIP(10, &a_), 0);
    port::ClearFaults();
    EXPECT_EQ(LinesOf("AddClientTableRecByIP"), (Lines{"2:Entry", lines[i]}));
    EXPECT_FALSE(FileExists(TablePath()));
    EXPECT_EQ(AddClientTableRecByIP(10, &a_), 1);
    EXPECT_EQ(ReadTable(), TableBytes(1, {a_}));
  }
}

// An empty file is what a creation stopped before its header leaves (a
// crash): the next add takes it for a missing table. A file that holds
// anything is never written over.
TEST_F(KeyedAddTest, AnEmptyFileIsAMissingTable) {
  for (const AddTwin& t : kTwins) {
    SCOPED_TRACE(t.function);
    WriteTable({});
    Traces::Clear();
    EXPECT_EQ(t.add(a_, &a_), 1);
    EXPECT_EQ(LinesOf(t.function),
              (Lines{"2:Entry", "2:After Open", "2:Before write", "2:after write", "2:Exit"}));
    EXPECT_EQ(ReadTable(), TableBytes(1, {a_}));
    ASSERT_EQ(t.add(b_, &b_), 1);
    EXPECT_EQ(ReadTable(), TableBytes(2, {a_, b_}));
  }
}

// A disk that is really full: the console root on a tmpfs of one page,
// which the lock file takes. Needs the right to mount (root).
TEST_F(KeyedAddTest, AFullDiskLeavesNoTable) {
  const std::string small = root_.File("small/");
  ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=4k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  struct Unmount {
    std::string at;
    ~Unmount() { umount(at.c_str()); }
  } unmount{small};
  setenv("ROSTER_CONSOLE_ROOT", small.c_str(), 1);
  const std::string table = small + "roster.dat";
  EXPECT_EQ(AddClientTableRecByIP(10, &a_), 0);
  EXPECT_TRUE(Traces::Contains(1, "write failed for Header(112)"));
  EXPECT_FALSE(FileExists(table));
  // Room again: the add creates the table, and the next one appends.
  ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", MS_REMOUNT, "size=1m"), 0);
  EXPECT_EQ(AddClientTableRecByIP(10, &a_), 1);
  EXPECT_EQ(AddClientTableRecByIP(20, &b_), 1);
  EXPECT_EQ(ReadFileBytes(table), TableBytes(2, {a_, b_}));
  setenv("ROSTER_CONSOLE_ROOT", root_.path().c_str(), 1);
}

}  // namespace
}  // namespace roster
