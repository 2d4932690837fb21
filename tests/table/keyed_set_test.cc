// The eight setters: overwrite one part of the first record with the key,
// never append, never touch the header. One table row per setter.
#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

#include "roster/roster.h"
#include "tests/table/table_fixture.h"

namespace roster {
namespace {

using namespace roster_test;

// Runs one set of checks over table rows that each describe a setter: a callable with a common
// signature, the byte range it replaces and the trace texts it should leave, written as level,
// colon, text. The tests lay down a table file, call through the fixture's Set, then compare the
// result, the traces against Sequence and the file bytes against Overlay. The rows share one file
// and one trace store, so state left by one row must be reset before the next relies on it.
struct Setter {
  const char* function;
  bool byIp;
  // Sets under the key `ip` / `name` from the bytes of `src` at the part.
  std::function<BOOLEAN(DWORD ip, const WCHAR* name, const CLIENTTABLEREC& src)> set;
  size_t offset;
  size_t bytes;
  const char* keyRefused;  // "" when the in-buffer is not checked
  const char* nullText;
  const char* beforeOpen;
  const char* openFailed;  // for error 2
  const char* afterOpen;
  const char* beforeSearch;  // "" when there is none
  const char* searchFailed;
  const char* afterSearch;
  const char* beforeWrite;
  const char* afterWrite;
};

#define PART(src, member) (&(src).member)
// The three parts tile the record without gaps: 0 + 3342 = 3342, 3342 + 1928 = 5270 and 5270 + 720
// = 5990, so resizing one part moves the offsets after it. Trace texts are compared exactly and
// differ between rows in case and wording, such as "open failed(2)" beside "open failed for (2)".
const Setter kSetters[] = {
    {"SetClientTableRecByIP", true,
     [](DWORD ip, const WCHAR*, const CLIENTTABLEREC& s) { return SetClientTableRecByIP(ip, &s); },
     0, 5990, "1:Invalid IP Address", "1:NULL ParameterReceived", "2:after GetClientTablePath",
     "1:open failed for (2)", "2:after Open", "", "1:GetIndexForWriteByIP failed",
     "2:after GetIndexForWriteByIP", "2:Before Write", "2:after Write"},
    {"SetClientAgentInfoByIP", true,
     [](DWORD ip, const WCHAR*, const CLIENTTABLEREC& s) {
       return SetClientAgentInfoByIP(ip, PART(s, caInfo));
     },
     0, 3342, "1:Invalid IP Address", "1:NULL ParameterReceived", "2:Before open",
     "1:open failed for (2)", "2:After open", "", "1:GetIndexForWriteByIP Failed",
     "2:After GetIndexForWriteByIP", "2:before write", "2:After write"},
    {"SetClientOSInfoByIP", true,
     [](DWORD ip, const WCHAR*, const CLIENTTABLEREC& s) {
       return SetClientOSInfoByIP(ip, PART(s, osInfo));
     },
     3342, 1928, "", "1:NULL ParameterReceived", "2:Before Open", "1:open failed for (2)",
     "2:After Open", "", "1:GetIndexForWriteByIP Failed", "2:After GetIndexForWriteByIP",
     "2:Before write", "2:After write"},
    {"SetClientAVInfoByIP", true,
     [](DWORD ip, const WCHAR*, const CLIENTTABLEREC& s) {
       return SetClientAVInfoByIP(ip, PART(s, avInfo));
     },
     5270, 720, "", "1:NULL ParameterReceived", "2:before Open", "1:open failed(2)", "2:After Open",
     "", "1:GetIndexForWriteByIP Failed", "2:After GetIndexForWriteByIP", "2:Before Write",
     "2:After Write"},
    {"SetClientTableRecByName", false,
     [](DWORD, const WCHAR* n, const CLIENTTABLEREC& s) { return SetClientTableRecByName(n, &s); },
     0, 5990, "1:Invalid computer name hence returning", "1:NULL Parameter Received",
     "2:after GetClientTablePath", "1:open failed(2)", "2:after Open",
     "2:Before calling GetIndexForWriteByName", "1:GetIndexForWriteByName Failed",
     "2:After calling GetIndexForWriteByName", "2:Before Write", "2:after Write"},
    {"SetClientAgentInfoByName", false,
     [](DWORD, const WCHAR* n, const CLIENTTABLEREC& s) {
       return SetClientAgentInfoByName(n, PART(s, caInfo));
     },
     0, 3342, "1:Invalid computer name", "1:NULL Parameter Received", "2:Before open",
     "1:open failed for (2)", "2:After open", "2:Before Calling GetIndexForWriteByName",
     "1:GetIndexForWriteByName Failed", "2:After Calling GetIndexForWriteByName",
     "2:Before calling write", "2:After calling write"},
    {"SetClientOSInfoByName", false,
     [](DWORD, const WCHAR* n, const CLIENTTABLEREC& s) {
       return SetClientOSInfoByName(n, PART(s, osInfo));
     },
     3342, 1928, "", "1:NULL Parameter Received", "2:Before Open", "1:open failed for (2)",
     "2:After Open", "2:Before GetIndexForWriteByName", "1:GetIndexForWriteByName Failed",
     "2:After GetIndexForWriteByName", "2:Before write", "2:After write"},
    {"SetClientAVInfoByName", false,
     [](DWORD, const WCHAR* n, const CLIENTTABLEREC& s) {
       return SetClientAVInfoByName(n, PART(s, avInfo));
     },
     5270, 720, "", "1:NULL Parameter Received", "2:before Open", "1:open failed for (2)",
     "2:After Open", "2:Before GetIndexForWriteByName", "1:GetIndexForWriteByName Failed",
     "2:After GetIndexForWriteByName", "2:Before Write", "2:After Write"},
};

// Always includes the afterOpen line, so it only suits calls that get past the open. With
// throughSearch and a tail of searchFailed, the SetClientAVInfoByName row gives "Entry", "before
// Open", "After Open", "Before GetIndexForWriteByName" and "GetIndexForWriteByName Failed".
Lines Sequence(const Setter& s, std::initializer_list<const char*> tail, bool throughSearch) {
  Lines out{"2:Entry", s.beforeOpen, s.afterOpen};
  if (throughSearch && *s.beforeSearch) out.push_back(s.beforeSearch);
  for (const char* t : tail) out.push_back(t);
  return out;
}

// `target` with the part of `src` laid over it.
CLIENTTABLEREC Overlay(CLIENTTABLEREC target, const CLIENTTABLEREC& src, const Setter& s) {
  // Byte pointers make the offset count bytes, not records. For the SetClientOSInfoByIP row, bytes
  // 3342 to 5269 come from `src`. The target is a by-value copy, so the fixture's record stays as
  // it was.
  std::memcpy(reinterpret_cast<uint8_t*>(&target) + s.offset,
              reinterpret_cast<const uint8_t*>(&src) + s.offset, s.bytes);
  return target;
}

class KeyedSetTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    a_ = Rec("alpha", 10, 1);
    b_ = Rec("beta", 20, 2);
    // Same IP as b_ and a name differing only in case, so either kind of key matches both records
    // and a test can tell which one was written.
    b2_ = Rec("BETA", 20, 3);
    // New content under b's keys.
    src_ = Rec("beta", 20, 9);
  }
  // Takes both keys from `key`, and the row's callable ignores one of them, so key and content can
  // be made to disagree. Clearing the traces confines later checks to this call; injected faults
  // stay in force.
  BOOLEAN Set(const Setter& s, const CLIENTTABLEREC& key, const CLIENTTABLEREC& src) {
    Traces::Clear();
    return s.set(key.caInfo.dwIPAddress, key.caInfo.wszComputerName, src);
  }
  CLIENTTABLEREC a_, b_, b2_, src_;
};

TEST_F(KeyedSetTest, OverwritesThePartOfTheFirstMatchOnly) {
  for (const Setter& s : kSetters) {
    SCOPED_TRACE(s.function);
    WriteTable(TableBytes(3, {a_, b_, b2_}));
    EXPECT_EQ(Set(s, b2_, src_), 1);
    // Comparing the whole file catches more than a wrong target: an append would lengthen it by
    // 5990 bytes, a changed count would show in the header, and writing the last match would alter
    // b2_.
    EXPECT_EQ(ReadTable(), TableBytes(3, {a_, Overlay(b_, src_, s), b2_}));
    EXPECT_EQ(LinesOf(s.function),
              Sequence(s, {s.afterSearch, s.beforeWrite, s.afterWrite, "2:Exit"}, true));
  }
}

TEST_F(KeyedSetTest, AbsentKeyUnreadableTableAndMissingTableChangeNothing) {
  Bytes partial = TableBytes(2, {a_, b_});
  partial.resize(partial.size() + 10, 0x33);
  for (const Setter& s : kSetters) {
    SCOPED_TRACE(s.function);
    CLIENTTABLEREC absent = Rec("nobody", 99, 5);
    // A key that does not occur: the setter does not add it.
    WriteTable(TableBytes(2, {a_, b_}));
    // The absent record doubles as the content so that its IP agrees with the key. With src_, two
    // of the by-IP rows would stop at their IP check and not reach the search.
    EXPECT_EQ(Set(s, absent, absent), 0);
    EXPECT_EQ(LinesOf(s.function), Sequence(s, {s.searchFailed}, true));
    EXPECT_EQ(ReadTable(), TableBytes(2, {a_, b_}));
    // A trailing partial record ends the search in failure.
    WriteTable(partial);
    EXPECT_EQ(Set(s, absent, absent), 0);
    EXPECT_EQ(LinesOf(s.function), Sequence(s, {s.searchFailed}, true));
    EXPECT_EQ(ReadTable(), partial);

    Bytes lower = TableBytes(2, {a_, b_});
    // The signature check is case-sensitive. b_ is present, so only the header can cause the
    // failure, and that happens after the open but before the beforeSearch line, hence `false`
    // below.
    lower[0] = 'a';
    WriteTable(lower);
    EXPECT_EQ(Set(s, b_, src_), 0);
    EXPECT_EQ(LinesOf(s.function), Sequence(s, {"1:GetClientTableHeader Failed"}, false));
    EXPECT_EQ(ReadTable(), lower);

    // The trace must end at the failed open, so the lines are spelled out rather than built by
    // Sequence. An open that created the file would be caught by the last check.
    std::remove(TablePath().c_str());
    EXPECT_EQ(Set(s, b_, src_), 0);
    EXPECT_EQ(LinesOf(s.function), (Lines{"2:Entry", s.beforeOpen, s.openFailed}));
    EXPECT_FALSE(FileExists(TablePath()));
  }
}

TEST_F(KeyedSetTest, KeyChecksOfTheInBuffer) {
  for (const Setter& s : kSetters) {
    SCOPED_TRACE(s.function);
    WriteTable(TableBytes(2, {a_, b_}));
    CLIENTTABLEREC other = src_;
    other.caInfo.dwIPAddress = 21;  // the in-buffer's IP disagrees
    SetName(other.caInfo.wszComputerName, "renamed");
    const BOOLEAN ok = Set(s, b_, other);
    // Only the whole-record and agent-info rows by IP refuse: their buffer holds IP 21 while the
    // key is 20. By-name rows may have a keyRefused text too, but it concerns the name argument,
    // so byIp has to be tested as well.
    if (s.byIp && *s.keyRefused) {
      EXPECT_EQ(ok, 0);
      EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", s.keyRefused}));
      EXPECT_EQ(ReadTable(), TableBytes(2, {a_, b_}));
    } else {
      // No IP inside the part, or a name that is not compared: written.
      EXPECT_EQ(ok, 1);
      // Where the part includes caInfo, the stored record now carries IP 21 and the name
      // "renamed", so its old keys no longer find it.
      EXPECT_EQ(ReadTable(), TableBytes(2, {a_, Overlay(b_, other, s)}));
    }
  }
}

TEST_F(KeyedSetTest, EmptyNamesAndNullArguments) {
  CLIENTTABLEREC unnamed = Rec("", 40, 6);
  for (const Setter& s : kSetters) {
    SCOPED_TRACE(s.function);
    if (!s.byIp) {
      WriteTable(TableBytes(2, {a_, b_}));
      const BOOLEAN ok = Set(s, unnamed, src_);
      EXPECT_EQ(ok, 0);
      if (*s.keyRefused) {
        EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", s.keyRefused}));
      } else {
        // No check: the empty name reaches the search, which finds no record.
        EXPECT_EQ(LinesOf(s.function), Sequence(s, {s.searchFailed}, true));
        WriteTable(TableBytes(2, {a_, unnamed}));
        // Once the table holds a nameless record, the same empty name matches it: for these rows
        // it is an ordinary key.
        EXPECT_EQ(Set(s, unnamed, src_), 1);
        EXPECT_EQ(ReadTable(), TableBytes(2, {a_, Overlay(unnamed, src_, s)}));
      }
      Traces::Clear();
      // Called directly, because Set takes the name from a record and so cannot pass null.
      EXPECT_EQ(s.set(0, nullptr, src_), 0);
      EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", s.nullText}));
    }
  }
  // A null in-buffer, per family.
  Traces::Clear();
  EXPECT_EQ(SetClientTableRecByIP(1, nullptr), 0);
  EXPECT_EQ(SetClientAVInfoByIP(1, nullptr), 0);
  EXPECT_EQ(SetClientOSInfoByName(u"alpha", nullptr), 0);
  EXPECT_EQ(Traces::Texts(1),
            (Lines{"NULL ParameterReceived", "NULL ParameterReceived", "NULL Parameter Received"}));
}

TEST_F(KeyedSetTest, FailedSeekAndWrite) {
  for (const Setter& s : kSetters) {
    SCOPED_TRACE(s.function);
    const Bytes before = TableBytes(2, {a_, b_});
    WriteTable(before);
    // Seeks: header 1, search 2, target 3.
    port::InjectFault(port::Op::kSeek, port::kErrorInvalidHandle, 2);
    EXPECT_EQ(Set(s, b_, src_), 0);
    EXPECT_EQ(LinesOf(s.function), Sequence(s, {s.afterSearch, "1:lseek failed(6)"}, true));
    port::ClearFaults();
    port::InjectFault(port::Op::kWrite, port::kErrorDiskFull);
    EXPECT_EQ(Set(s, b_, src_), 0);
    EXPECT_EQ(LinesOf(s.function),
              Sequence(s, {s.afterSearch, s.beforeWrite, "1:write failed(112)"}, true));
    port::ClearFaults();
    // One comparison covers both failures, since nothing rewrites the file between them.
    EXPECT_EQ(ReadTable(), before);
  }
}

}  // namespace
}  // namespace roster
