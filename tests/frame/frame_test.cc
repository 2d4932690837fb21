// The frame every exported function shares: entry and exit lines, the
// function's own refusal text, failure lines and the exception barrier.
#include "frame/frame.h"

#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tests/doubles/trace_capture.h"

namespace roster {
namespace {

using roster_test::Traces;

// The trace store outlives a single test, so each test starts by emptying it; otherwise the exact
// comparisons would see lines of the test before.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override { Traces::Clear(); }
};

TEST_F(FrameTest, TracesEntryAndExitWithModuleFileAndFunction) {
  const BOOLEAN ok = RunExport(Frame("GetClientTableRecByGUID"), [](Call& call) {
    call.Info("working");
    return call.Done();
  });
  EXPECT_EQ(ok, 1);
  const auto lines = Traces::All();
  // Stops the test here on a wrong count, since the elements are indexed below.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Traces::Lines(), (std::vector<std::string>{"2:Entry", "2:working", "2:Exit"}));
  for (const auto& l : lines) {
    EXPECT_EQ(l.module, "roster.dll");
    EXPECT_EQ(l.function, "GetClientTableRecByGUID");
    EXPECT_EQ(l.file, "caguid");
    EXPECT_GT(l.line, 0);
  }
  // Each trace point has its own line; the exit line is the return's.
  EXPECT_NE(lines[1].line, lines[0].line);
  // This relies on the layout of the lambda above: Done must stay on the line directly below Info.
  EXPECT_EQ(lines[2].line, lines[1].line + 1);
}

// Each row is looked up by the exported name but may trace another one: SetClientAgentInfoByGUIDEx
// reports itself as SetClientAgentInfoByGUID. Levels, full stops and odd spacing differ between
// rows and are compared exactly, so the texts must not be tidied up.
TEST_F(FrameTest, RowsCarryTheirOwnTextsAndNames) {
  struct Case {
    const FrameSpec& spec;
    std::vector<std::string> lines;
    const char* function;
  };
  const Case cases[] = {
      {Frame("GetClientTableHeader"),
       {"2:Entry", "2:NULL Parameter Received"},
       "GetClientTableHeader"},
      {Frame("AddClientTableRecByGUID"),
       {"2:Entry", "1:NULL ParameterReceived"},
       "AddClientTableRecByGUID"},
      {Frame("GetClientOSInfoByName"),
       {"2:Entry", "1:NULL Parameters received"},
       "GetClientOSInfoByName"},
      {Frame("RpGetClientTableRecByGUID"),
       {"2:Entry.", "1:NULL Parameter received"},
       "RpGetClientTableRecByGUID"},
      {Frame("SetClientAgentInfoByGUIDEx"),
       {"2:Entry", "1:NULL Parameter received"},
       "SetClientAgentInfoByGUID"},
      {Frame("ChangePolicyAndGroupForClientByGuid"),
       {"2:Entry", "1:NULL Parameter received"},
       "ChangePolicyAndGroupForClient"},
      {Frame("MergeAndUpdateClientRecordEx"),
       {"2:Entry.", "1:pdwError == NULL."},
       "MergeAndUpdateClientRecordEx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    // SetUp runs once per test and not once per row, so the lines of the previous row are dropped
    // here.
    Traces::Clear();
    // A refusal returns 0 and leaves only the entry line and the row's own text, with no exit
    // line.
    EXPECT_EQ(RunExport(c.spec, [](Call& call) { return call.RefuseNull(); }), 0);
    EXPECT_EQ(Traces::Lines(), c.lines);
    for (const auto& l : Traces::All()) EXPECT_EQ(l.function, c.function);
  }
}

// The result and the exit line are independent: Done gives 1 with the line, DoneQuiet 1 without
// it, and FailedWithExit 0 with it.
TEST_F(FrameTest, ExitTextAndQuietEndings) {
  EXPECT_EQ(
      RunExport(Frame("MergeAndUpdateClientRecordEx"), [](Call& call) { return call.Done(); }), 1);
  EXPECT_EQ(Traces::Lines(), (std::vector<std::string>{"2:Entry.", "2:Exit."}));
  Traces::Clear();
  EXPECT_EQ(RunExport(Frame("GetClientTableRecByIP"),
                      [](Call& call) {
                        call.Info("Required IP's Record found");
                        return call.DoneQuiet();
                      }),
            1);
  EXPECT_EQ(Traces::Lines(), (std::vector<std::string>{"2:Entry", "2:Required IP's Record found"}));
  Traces::Clear();
  EXPECT_EQ(
      RunExport(Frame("GetClientTableRecByIP"), [](Call& call) { return call.FailedWithExit(); }),
      0);
  EXPECT_EQ(Traces::Lines(), (std::vector<std::string>{"2:Entry", "2:Exit"}));
}

// Both large values exceed 2147483647, so signed 32-bit printing would show them as -1 and
// -294967296.
TEST_F(FrameTest, SystemAndDatabaseErrorsAreUnsignedDecimal) {
  RunExport(Frame("GetClientTableRec"), [](Call& call) {
    // TraceSys is given no error argument and reports the last error, so the value has to be set
    // directly before each call. FailDb takes its code as an argument instead.
    port::SetLastError(0xFFFFFFFFu);
    call.TraceSys(kTraceError, "open failed for (%u)");
    port::SetLastError(2);
    call.TraceSys(kTraceError, "lseek Failed(%u)");
    return call.FailDb("DBGetClientRecordCount failed. Error = (%lu)", 4000000000u);
  });
  EXPECT_EQ(Traces::Lines(), (std::vector<std::string>{
                                 "2:Entry", "1:open failed for (4294967295)", "1:lseek Failed(2)",
                                 "1:DBGetClientRecordCount failed. Error = (4000000000)"}));
}

// The name holds conversions of its own. If the built message were used as a format again, %s and
// %x would read arguments that were not passed, and %n would write through one.
TEST_F(FrameTest, BuiltTextGoesInAsAnArgumentNotAsTheFormat) {
  RunExport(Frame("GetClientTableRec"), [](Call& call) {
    call.TraceF(kTraceError, "name %S", u"100%s%n%x");
    return call.Failed();
  });
  EXPECT_TRUE(Traces::Contains(1, "name 100%s%n%x"));
}

// The same 3000 characters are cut to 499 in one function and to 999 in the other, so the limit
// belongs to the function's row. The capturing WriteTraceA formats into 8192 bytes, more than
// either, so the cut is not made there.
TEST_F(FrameTest, MessagesStayInsideTheFunctionsBuffer) {
  const std::u16string longText(3000, u'x');
  RunExport(Frame("GetClientTableRec"), [&](Call& call) {
    call.TraceF(kTraceError, "%S", longText.c_str());
    return call.Failed();
  });
  RunExport(Frame("ChangeClientsGroupIDAndPolicyID"), [&](Call& call) {
    call.TraceF(kTraceError, "%S", longText.c_str());
    return call.Failed();
  });
  const auto texts = Traces::Texts(kTraceError);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], std::string(499, 'x'));
  EXPECT_EQ(texts[1], std::string(999, 'x'));
}

// Each failure turns into a result of 0 and one line at level 1, with no exit line after it.
// std::bad_alloc has its own text; the other exceptions share one.
TEST_F(FrameTest, NothingThrownLeavesTheFrame) {
  // The return type is spelled out because a lambda that only throws would otherwise be deduced to
  // return void.
  EXPECT_EQ(RunExport(Frame("GetClientTableRec"), [](Call&) -> Outcome { throw std::bad_alloc(); }),
            0);
  EXPECT_EQ(RunExport(Frame("GetClientTableRec"),
                      [](Call&) -> Outcome { throw std::runtime_error("x"); }),
            0);
  // An int does not derive from std::exception, so only a handler for everything can stop it.
  EXPECT_EQ(RunExport(Frame("GetClientTableRec"), [](Call&) -> Outcome { throw 42; }), 0);
  EXPECT_EQ(Traces::Lines(),
            (std::vector<std::string>{"2:Entry", std::string("1:") + kOutOfMemoryText, "2:Entry",
                                      std::string("1:") + kExceptionText, "2:Entry",
                                      std::string("1:") + kExceptionText}));
}

}  // namespace
}  // namespace roster
