// The calling thread's last failure, as a C caller reads it: real roster,
// client database and trace log, in fresh console roots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "outside/clientdb.h"
#include "roster/clientdb_errors.h"
#include "roster/last_failure.h"
#include "roster/roster.h"
#include "roster/version.h"
#include "tests/util/testutil.h"

namespace {

struct Seen {
  bool present;
  std::string module, function, message;
  DWORD dbError;
  std::string detail;
};

// The fields are copied whatever the call returns, so with no failure recorded the reader depends
// on RosterGetLastFailure having filled f. IsPerThreadAndCleared checks this for dwDbError.
Seen Last() {
  ROSTERFAILURE f;
  const bool present = RosterGetLastFailure(&f) != 0;
  return {present, f.szModule, f.szFunction, f.szMessage, f.dwDbError, f.szDbDetail};
}

class LastFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ROSTER_TRACE_FILE");  // recorded whether or not a trace is written
    // The record belongs to the thread, and gtest runs the tests of a process one after another on
    // the same thread, so a failure left by an earlier test would still be there.
    RosterClearLastFailure();
  }
  roster_test::TempConsoleRoot root_;
};

TEST_F(LastFailureTest, EachFailureOfTheLibraryIsToldApart) {
  CLIENTTABLEREC rec = roster_test::MakeRecord("{F-1}", "PC-F1", 0x0A000001);
  rec.caInfo.wGroupID = 0;
  ASSERT_TRUE(AddClientTableRecByGUID("{F-1}", &rec));
  CLIENTTABLEREC other = roster_test::MakeRecord("{F-2}", "PC-F2", 0x0A000002);
  // The fresh root has no group 9, so adding {F-2} fails. The same record serves the mismatch
  // case, where it is set under the key {F-1}.
  other.caInfo.wGroupID = 9;
  CLIENTTABLEREC back;

  struct Case {
    const char* what;
    // Takes the record to write and the record to read into, and returns true on success. The
    // lambdas capture nothing, which lets them convert to this plain pointer.
    bool (*call)(CLIENTTABLEREC*, CLIENTTABLEREC*);
    const char* function;
    DWORD dbError;
  };
  const Case cases[] = {
      {"unknown GUID",
       [](CLIENTTABLEREC*, CLIENTTABLEREC* out) {
         return GetClientTableRecByGUID("{NOT-THERE}", out) != 0;
       },
       "GetClientTableRecByGUID", DB_ERROR_NO_RECORD},
      {"missing group",
       [](CLIENTTABLEREC* in, CLIENTTABLEREC*) {
         return AddClientTableRecByGUID("{F-2}", in) != 0;
       },
       "AddClientTableRecByGUID", DB_ERROR_NO_GROUP},
      {"mismatched GUID",
       [](CLIENTTABLEREC* in, CLIENTTABLEREC*) {
         return SetClientTableRecByGUID("{F-1}", in) != 0;
       },
       "SetClientTableRecByGUID", DB_ERROR_KEY_MISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so that the record read afterwards can only come from this call.
    RosterClearLastFailure();
    ASSERT_FALSE(c.call(&other, &back));
    const Seen s = Last();
    ASSERT_TRUE(s.present);
    EXPECT_EQ(s.module, "roster.dll");
    EXPECT_EQ(s.function, c.function);
    EXPECT_FALSE(s.message.empty());
    EXPECT_EQ(s.dbError, c.dbError) << s.message;
  }

  // A failure without a database call keeps no database error of the one
  // before it.
  ASSERT_FALSE(GetClientTableRecByIP(0x0A000009, &back));
  // The last case left DB_ERROR_KEY_MISMATCH and nothing cleared it since, so the 0 below shows
  // that the new failure replaced it.
  const Seen s = Last();
  EXPECT_EQ(s.function, "GetClientTableRecByIP");
  EXPECT_EQ(s.dbError, 0u) << s.message;
  EXPECT_EQ(s.detail, "");
}

TEST_F(LastFailureTest, AFolderThatIsNoConsoleRootSaysSo) {
  // The closing slash is needed: the expected detail puts "config/" straight behind this path.
  const std::string empty = root_.File("empty/");
  ASSERT_EQ(std::system(("mkdir -p " + empty).c_str()), 0);
  setenv("ROSTER_CONSOLE_ROOT", empty.c_str(), 1);
  DWORD count = 0;
  ASSERT_FALSE(GetClientTableRecordCount(&count));
  const Seen s = Last();
  EXPECT_EQ(s.module, "roster.dll");
  EXPECT_EQ(s.function, "GetClientTableRecordCount");
  EXPECT_EQ(s.message, "DBGetClientRecordCount failed. Error = (16)");
  EXPECT_EQ(s.dbError, DB_ERROR_NO_CONSOLE);
  EXPECT_EQ(s.detail, "the configuration folder " + empty +
                          "config/ does not exist: the console root is not laid out");
}

TEST_F(LastFailureTest, ADatabaseAnswerTakenInStrideBelongsToNoFailure) {
  // A direct caller of the database library sees its own failure.
  CAINFO info;
  DWORD error = 0;
  ASSERT_FALSE(DBGetClientInfo("{NOT-THERE}", &info, &error));
  EXPECT_EQ(Last().dbError, DB_ERROR_NO_RECORD);
  // The health summary takes "no protected client" (11) in its stride; the
  // next failure is not given that error.
  HEALTHSUMMARY h;
  // The result is ignored, since only the error that the call may leave behind matters here.
  GetORVHealthSummary(&h, 24);
  CLIENTTABLEREC back;
  ASSERT_FALSE(GetClientTableRecByIP(0x0A000009, &back));
  // A 0 means that neither the summary's 11 nor the earlier DB_ERROR_NO_RECORD was carried over.
  EXPECT_EQ(Last().dbError, 0u);
}

TEST_F(LastFailureTest, IsPerThreadAndCleared) {
  CLIENTTABLEREC back;
  // join() ends the other thread before Last() runs, so finding no failure here is not a matter of
  // timing.
  std::thread([&] { EXPECT_FALSE(GetClientTableRecByGUID("{NOT-THERE}", &back)); }).join();
  EXPECT_FALSE(Last().present);
  ASSERT_FALSE(GetClientTableRecByGUID("{NOT-THERE}", &back));
  EXPECT_TRUE(Last().present);
  RosterClearLastFailure();
  ROSTERFAILURE f;
  // A stale value, to show that the call resets the field even when it reports no failure.
  f.dwDbError = 7;
  EXPECT_FALSE(RosterGetLastFailure(&f));
  EXPECT_EQ(f.dwDbError, 0u);
  EXPECT_FALSE(RosterGetLastFailure(nullptr));
}

TEST(DatabaseErrorTextTest, NamesEveryValue) {
  const std::pair<DWORD, const char*> cases[] = {
      {0, "no error"},
      {DB_ERROR_RECORD_EXISTS, "a record with this key exists"},
      {DB_ERROR_NO_RECORD, "no record matched"},
      {DB_ERROR_NO_GROUP, "the group does not exist"},
      {DB_ERROR_BAD_SETTING, "a setting of the database library has no valid value"},
      {21, "unknown error"},
      {0xFFFFFFFFu, "unknown error"},
  };
  for (const auto& [value, text] : cases) EXPECT_STREQ(DBGetErrorText(value), text) << value;
  // The loop crosses the gaps 21 to 29, 35 to 39 and 43, so a text added for a value there fails
  // until the ranges below are extended.
  for (DWORD v = 10; v <= 43; ++v) {
    const std::string t = DBGetErrorText(v);
    const bool listed = (v >= 10 && v <= 20) || (v >= 30 && v <= 34) || (v >= 40 && v <= 42);
    EXPECT_EQ(t != "unknown error", listed) << v;
  }
}

TEST(VersionTest, TheLibrariesAreTheHeadersVersion) {
  EXPECT_STREQ(RosterGetVersion(), ROSTER_VERSION_STRING);
  EXPECT_EQ(RosterGetVersionNumber(), static_cast<DWORD>(ROSTER_VERSION_NUMBER));
  // Rebuilds the string from the three numbers, so that changing one macro and forgetting the
  // other is noticed.
  EXPECT_EQ(std::to_string(ROSTER_VERSION_MAJOR) + "." + std::to_string(ROSTER_VERSION_MINOR) +
                "." + std::to_string(ROSTER_VERSION_PATCH),
            ROSTER_VERSION_STRING);
}

}  // namespace
