// The readers by IP and by name and their part getters: the header count is
// trusted, the first match wins, and a failing getter leaves the caller's
// buffer alone.
#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

#include "roster/roster.h"
#include "tests/table/table_fixture.h"

namespace roster {
namespace {

using namespace roster_test;

// One reader twin: its name, and a call of it for the key of `rec`.
struct ReaderTwin {
  const char* function;
  // Takes the key as a whole record, from which each twin uses its own field, so one test body
  // serves both readers.
  std::function<BOOLEAN(const CLIENTTABLEREC& key, CLIENTTABLEREC* out)> get;
  // The last line of a successful call; it stands where a miss has "2:Exit".
  const char* found;
  const char* lseekFailed;
};

const ReaderTwin kReaders[] = {
    {"GetClientTableRecByIP",
     [](const CLIENTTABLEREC& k, CLIENTTABLEREC* out) {
       return GetClientTableRecByIP(k.caInfo.dwIPAddress, out);
     },
     "2:Required IP's Record found", "1:lseek failed for (6)"},
    {"GetClientTableRecByName",
     [](const CLIENTTABLEREC& k, CLIENTTABLEREC* out) {
       return GetClientTableRecByName(k.caInfo.wszComputerName, out);
     },
     "2:Required Computer name Record found", "1:lseek failed(6)"},
};

class KeyedGetTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    a_ = Rec("alpha", 10, 1);
    b_ = Rec("beta", 20, 2);
    b2_ = Rec("BETA", 20, 3);  // same IP, same name folded
    absent_ = Rec("nobody", 99, 4);
  }
  CLIENTTABLEREC a_, b_, b2_, absent_;
};

// Compares the records as raw bytes, so a difference in the unused tail of a name counts as well
// as one in a field.
bool Same(const CLIENTTABLEREC& x, const CLIENTTABLEREC& y) {
  return std::memcmp(&x, &y, sizeof(x)) == 0;
}

TEST_F(KeyedGetTest, FirstMatchIsCopiedWithoutAnExitLine) {
  WriteTable(TableBytes(3, {a_, b_, b2_}));
  for (const ReaderTwin& t : kReaders) {
    SCOPED_TRACE(t.function);
    Traces::Clear();
    CLIENTTABLEREC out = absent_;
    // Searches with b2_ but expects b_: both match by IP and by folded name, and b_ lies first.
    // Their last Rec argument, 2 against 3, makes a wrong pick visible.
    EXPECT_EQ(t.get(b2_, &out), 1);
    EXPECT_TRUE(Same(out, b_));
    const std::string f = t.function;
    EXPECT_EQ(AllLines(),
              (Lines{f + " 2:Entry", "GetClientTablePath 2:Entry", "GetClientTablePath 2:Exit",
                     f + " 2:after open", "GetClientTableHeader 2:Entry",
                     "GetClientTableHeader 2:After Read", "GetClientTableHeader 2:Exit",
                     f + " " + t.found}));
  }
}

TEST_F(KeyedGetTest, MissesEndOnExitAndLeaveTheBufferAlone) {
  struct Case {
    const char* what;
    Bytes file;
    const CLIENTTABLEREC* key;
    Lines lines;
  };
  const Case cases[] = {
      {"absent key", TableBytes(3, {a_, b_, b2_}), &absent_, {"2:Entry", "2:after open", "2:Exit"}},
      // The count is trusted: record 1 is never looked at.
      {"beyond the count", TableBytes(1, {a_, b_}), &b_, {"2:Entry", "2:after open", "2:Exit"}},
      {"count 5 on 3 records",
       TableBytes(5, {a_, b_, b2_}),
       &absent_,
       {"2:Entry", "2:after open", "1:(sizeof(CLIENTTABLEREC) != iRead(0)) Read Failed", "2:Exit"}},
      {"count 0xFFFFFFFF",
       TableBytes(0xFFFFFFFFu, {a_}),
       &absent_,
       {"2:Entry", "2:after open", "1:(sizeof(CLIENTTABLEREC) != iRead(0)) Read Failed", "2:Exit"}},
  };
  // A count larger than the file does not fail up front. The reader goes on until a read brings 0
  // bytes, traces that and still ends on Exit, so even 0xFFFFFFFF stops at the first missing
  // record.
  for (const Case& c : cases) {
    WriteTable(c.file);
    for (const ReaderTwin& t : kReaders) {
      SCOPED_TRACE(std::string(c.what) + " / " + t.function);
      Traces::Clear();
      CLIENTTABLEREC out = absent_;
      // Makes the buffer differ from the key and from the records in the file, so a copy of one of
      // them into it would show up below.
      out.caInfo.dwIPAddress = 12345;
      const CLIENTTABLEREC before = out;
      EXPECT_EQ(t.get(*c.key, &out), 0);
      EXPECT_TRUE(Same(out, before));
      EXPECT_EQ(LinesOf(t.function), c.lines);
    }
  }
}

TEST_F(KeyedGetTest, LargeTablesUpToAPartialRecordFarIn) {
  const std::vector<CLIENTTABLEREC> recs = NumberedRecords(500);
  // The count promises 600 records, but only 500 whole ones and 100 bytes follow. The damage must
  // matter only to a search that gets that far.
  Bytes file = TableBytes(600, recs);
  file.resize(file.size() + 100, 0x55);
  WriteTable(file);
  for (const ReaderTwin& t : kReaders) {
    SCOPED_TRACE(t.function);
    // Index 499 is the last whole record, directly before the partial one. It has to be found
    // although the data behind it is incomplete.
    for (size_t i : {0, 1, 128, 255, 256, 499}) {
      CLIENTTABLEREC out = absent_;
      EXPECT_EQ(t.get(recs[i], &out), 1);
      EXPECT_TRUE(Same(out, recs[i]));
    }
    Traces::Clear();
    CLIENTTABLEREC out = absent_;
    // A miss has to pass all 500 records and so reaches the tail. The trace gives 100, the bytes
    // left for record 500, whatever else was read along with them.
    EXPECT_EQ(t.get(absent_, &out), 0);
    EXPECT_TRUE(Same(out, absent_));
    EXPECT_EQ(LinesOf(t.function),
              (Lines{"2:Entry", "2:after open",
                     "1:(sizeof(CLIENTTABLEREC) != iRead(100)) Read Failed", "2:Exit"}));
  }
}

TEST_F(KeyedGetTest, FailedStepsTraceOneErrorLine) {
  for (const ReaderTwin& t : kReaders) {
    SCOPED_TRACE(t.function);
    struct Case {
      const char* what;
      std::function<void()> arrange;
      Lines lines;
    };
    const Case cases[] = {
        {"no table",
         [&] { std::remove(TablePath().c_str()); },
         {"2:Entry", "1:open failed for (2)"}},
        {"not a table",
         [&] { WriteTable(HeaderBytes(1, "acct")); },
         {"2:Entry", "2:after open", "1:GetClientTableHeader Failed"}},
        // The header's seek is the first, the reader's the second.
        {"seek to the first record",
         [&] {
           WriteTable(TableBytes(1, {a_}));
           port::InjectFault(port::Op::kSeek, port::kErrorInvalidHandle, 1);
         },
         {"2:Entry", "2:after open", t.lseekFailed}},
        {"read error",
         [&] {
           WriteTable(TableBytes(1, {a_}));
           // The skip of 1 lets the header's read through and fails the record's. The failed read
           // returns -1, which the trace prints as an unsigned 32-bit number, 4294967295.
           port::InjectFault(port::Op::kRead, port::kErrorReadFault, 1);
         },
         {"2:Entry", "2:after open", "1:(sizeof(CLIENTTABLEREC) != iRead(4294967295)) Read Failed",
          "2:Exit"}},
        {"short read",
         [&] {
           WriteTable(TableBytes(1, {a_}));
           // Only 100 bytes of the record arrive. That counts as a failed read, so the incomplete
           // record is neither compared nor copied out.
           port::InjectShortTransfer(port::Op::kRead, 100, 1);
         },
         {"2:Entry", "2:after open", "1:(sizeof(CLIENTTABLEREC) != iRead(100)) Read Failed",
          "2:Exit"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Has to come before arrange, which sets the fault for this case; clearing afterwards would
      // remove it.
      port::ClearFaults();
      c.arrange();
      Traces::Clear();
      CLIENTTABLEREC out = absent_;
      EXPECT_EQ(t.get(a_, &out), 0);
      EXPECT_TRUE(Same(out, absent_));
      EXPECT_EQ(LinesOf(t.function), c.lines);
    }
  }
}

TEST_F(KeyedGetTest, NullArgumentsAreRefusedFirst) {
  EXPECT_EQ(GetClientTableRecByIP(10, nullptr), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "1:NULL Parameter received"}));
  CLIENTTABLEREC out;
  // The unary plus turns each captureless lambda into a plain function pointer. Without it the two
  // would have different types and the list could not be deduced.
  for (auto call : {+[](CLIENTTABLEREC* o) { return GetClientTableRecByName(nullptr, o); },
                    +[](CLIENTTABLEREC*) { return GetClientTableRecByName(u"alpha", nullptr); }}) {
    Traces::Clear();
    EXPECT_EQ(call(&out), 0);
    EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "1:NULL Parameter received"}));
  }
}

// ---- part getters ----

struct PartGetter {
  const char* function;
  // The buffer is untyped because the getters fill three different structures; the macros below
  // cast it back to the right one.
  std::function<BOOLEAN(const CLIENTTABLEREC& key, void* out)> get;
  size_t offset;
  size_t bytes;
  const char* nullText;
  // Holds only lines traced under the getter's own name. LinesOf leaves out those of the reader it
  // calls.
  Lines found;     // own lines on success
  Lines notFound;  // own lines when the reader fails
};

const Lines kAgentByIP = {"2:Entry", "2:after GetClientTableRecByIP", "2:after memcpy", "2:Exit"};
const Lines kOSAVByIP = {"2:Entry",
                         "2:Before calling GetClientTableRecByIP",
                         "2:After calling GetClientTableRecByIP",
                         "2:Before calling memcpy",
                         "2:After calling memcpy",
                         "2:Exit"};
const Lines kAgentByName = {"2:Entry", "2:Before calling GetClientTableRecByName",
                            "2:After calling GetClientTableRecByName", "2:after memcpy", "2:Exit"};
const Lines kOSAVByName = {"2:Entry",
                           "2:Before calling GetClientTableRecByName",
                           "2:After calling GetClientTableRecByName",
                           "2:Before calling memcpy",
                           "2:After calling memcpy",
                           "2:Exit"};
const Lines kFailByIP = {"2:Entry", "1:GetClientTableRecByIP Failed"};
// The agent getter by IP traces no line before it calls the reader, so its failure list above is
// one line shorter than this one, which the OS and AV getters share.
const Lines kFailByIPAfterBefore = {"2:Entry", "2:Before calling GetClientTableRecByIP",
                                    "1:GetClientTableRecByIP Failed"};
const Lines kFailByName = {"2:Entry", "2:Before calling GetClientTableRecByName",
                           "1:GetClientTableRecByName Failed"};

// Wraps a typed getter in the common signature of PartGetter::get. The function and its structure
// must belong together, since the static_cast from void* checks nothing.
#define IP_GETTER(fn, type) \
  [](const CLIENTTABLEREC& k, void* o) { return fn(k.caInfo.dwIPAddress, static_cast<type*>(o)); }
#define NAME_GETTER(fn, type)                                   \
  [](const CLIENTTABLEREC& k, void* o) {                        \
    return fn(k.caInfo.wszComputerName, static_cast<type*>(o)); \
  }

// The parts lie one behind the other: 0 + 3342 = 3342, 3342 + 1928 = 5270, and 5270 + 720 = 5990
// for the whole record. The sizes are written out as numbers, so a structure that changes its
// layout fails the test instead of moving the expectation along.
const PartGetter kPartGetters[] = {
    {"GetClientAgentInfoByIP", IP_GETTER(GetClientAgentInfoByIP, CAINFO), 0, 3342,
     "1:NULL == pCAInfo", kAgentByIP, kFailByIP},
    {"GetClientOSInfoByIP", IP_GETTER(GetClientOSInfoByIP, OSINFO), 3342, 1928,
     "1:NULL Parameter received", kOSAVByIP, kFailByIPAfterBefore},
    {"GetClientAVInfoByIP", IP_GETTER(GetClientAVInfoByIP, AVINFO), 5270, 720,
     "1:NULL Parameter Received", kOSAVByIP, kFailByIPAfterBefore},
    {"GetClientAgentInfoByName", NAME_GETTER(GetClientAgentInfoByName, CAINFO), 0, 3342,
     "1:NULL Parameter received", kAgentByName, kFailByName},
    {"GetClientOSInfoByName", NAME_GETTER(GetClientOSInfoByName, OSINFO), 3342, 1928,
     "1:NULL Parameters received", kOSAVByName, kFailByName},
    {"GetClientAVInfoByName", NAME_GETTER(GetClientAVInfoByName, AVINFO), 5270, 720,
     "1:NULL Parameter Received", kOSAVByName, kFailByName},
};

TEST_F(KeyedGetTest, PartGettersCopyTheirPartOfTheFirstMatch) {
  WriteTable(TableBytes(3, {a_, b_, b2_}));
  for (const PartGetter& g : kPartGetters) {
    SCOPED_TRACE(g.function);
    Traces::Clear();
    // The 16 extra bytes are a guard: a getter that copies more than its part, such as the whole
    // record, overwrites the 0xEE checked below.
    std::vector<uint8_t> out(g.bytes + 16, 0xEE);
    EXPECT_EQ(g.get(b2_, out.data()), 1);
    // Compares with the part cut out of b_, although the key is b2_: the getters pass on the
    // reader's first match.
    EXPECT_EQ(std::memcmp(out.data(), reinterpret_cast<const uint8_t*>(&b_) + g.offset, g.bytes),
              0);
    for (size_t i = g.bytes; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE);
    EXPECT_EQ(LinesOf(g.function), g.found);

    Traces::Clear();
    std::vector<uint8_t> untouched(g.bytes, 0xEE);
    EXPECT_EQ(g.get(absent_, untouched.data()), 0);
    EXPECT_EQ(untouched, std::vector<uint8_t>(g.bytes, 0xEE));
    EXPECT_EQ(LinesOf(g.function), g.notFound);

    Traces::Clear();
    EXPECT_EQ(g.get(a_, nullptr), 0);
    // Two lines in all, so the null buffer is refused before the reader is called, which would
    // trace an Entry of its own.
    EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", g.nullText}));
  }
  // The name getters refuse a null name with the same text.
  for (auto call : {+[] { return GetClientAgentInfoByName(nullptr, nullptr); },
                    +[] { return GetClientOSInfoByName(nullptr, nullptr); },
                    +[] { return GetClientAVInfoByName(nullptr, nullptr); }}) {
    Traces::Clear();
    EXPECT_EQ(call(), 0);
    // Counts the lines of all functions: the getter's Entry and its refusal. A third would mean
    // that the call went on to the reader.
    EXPECT_EQ(Traces::All().size(), 2u);
  }
}

}  // namespace
}  // namespace roster
