// GetORVHealthSummary against the client database double and the test
// modules: every member worked out from what they answer, each failure's
// line and result, and nothing left held on any path.
#include <algorithm>
#include <optional>
#include <vector>

#include "tests/health/health_fixture.h"

namespace health_test {
namespace {

using Lines = std::vector<std::string>;

// Runs GetORVHealthSummary with its sources arranged by hand: clients in the database double,
// answers in the state that the test modules read, and removed files or injected faults. The tests
// then check the summary members, the trace lines by level and what is still held. What an early
// end leaves behind follows the order of the steps: client count, enumerator, report service,
// status file with its date, security protection. Tests with several cases call SetUp again
// between them to start afresh.
TEST_F(HealthTest, NullSummaryIsRefused) {
  EXPECT_EQ(GetORVHealthSummary(nullptr, 24), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "1:Invalid parameter"}));
  EXPECT_TRUE(Db().Calls().empty());
}

// N = 3 with U = 1; one of the three out of date, one secured; a type-1
// client without the product bit is not counted as out of date.
TEST_F(HealthTest, EveryMemberFromWhatTheSourcesAnswer) {
  PutClients(2, /*outdated*/ 1, /*secured*/ 1);
  Db().PutClient(Client("guid-bare", CT_AV_CLIENT, false, 100));
  State().unprotected = 1;
  State().reportCount = 2;
  State().reportExCount = 1;
  State().affected = 3;
  PutStatus(10, DaysAgo(3));
  PutStatus(11, DaysAgo(10));
  // A fill other than 0 shows that the call writes the members it has no figure for, such as the
  // reserved ones, instead of leaving them as they were.
  std::memset(&summary_, 0xAB, sizeof summary_);

  ASSERT_EQ(GetORVHealthSummary(&summary_, 72), 1);
  // 3 clients + 1 unprotected machine = 4, and 3 * 100 / 4 = 75. The later percentages take the 3
  // clients as their base, so 1 gives 33 and 3 gives 100. The unary plus turns a member into a
  // plain value, which also makes byte-sized ones print as numbers.
  EXPECT_EQ(+summary_.dwTotalMachines, 4u);
  EXPECT_EQ(+summary_.bManagedPercent, 75);
  EXPECT_EQ(+summary_.dwManagedClients, 3u);
  EXPECT_EQ(+summary_.wOutdatedClients, 1);
  EXPECT_EQ(+summary_.bReservedA, 0);
  EXPECT_EQ(+summary_.dwReservedA, 0u);
  EXPECT_EQ(+summary_.dwReportCount, 2u);
  EXPECT_EQ(+summary_.bReportPercent, 66);  // 66.67 truncated
  EXPECT_EQ(+summary_.dwAffectedLast24Hours, 3u);
  EXPECT_EQ(+summary_.bAffectedPercent, 100);
  EXPECT_EQ(+summary_.wVirusDbAgeDays, 10);  // the 64-bit entry on a 64-bit kernel
  EXPECT_EQ(+summary_.dwReportExCount, 1u);
  EXPECT_EQ(+summary_.bReportExPercent, 33);
  EXPECT_EQ(+summary_.dwProtectionCount, 1u);
  EXPECT_EQ(+summary_.bProtectionPercent, 33);
  EXPECT_EQ(+summary_.dwReservedB, 0u);

  // The test module noted these arguments; 5 is also the only kind that its FreeReportData takes
  // back.
  EXPECT_EQ(State().dataExKind, 5u);
  EXPECT_EQ(State().dataExReserved, 0u);
  EXPECT_EQ(roster_test::Utf8(State().statusPath), root_.ConfigDir() + "umstatus.dat");
  EXPECT_EQ(Db().CallNames(),
            (Lines{"DBGetClientRecordCount", "DBGetClientsFor", "DBFreeClientTableRecords",
                   "DBGetClientsFor", "DBFreeClientTableRecords"}));
  // The protected clients are queried first and the security protection second. The call list
  // above shows that each result is freed before the next step on the database.
  const auto queries = Db().CallsTo("DBGetClientsFor");
  EXPECT_EQ(queries[0].value, 2u);
  EXPECT_FALSE(queries[0].flag);
  EXPECT_EQ(queries[1].value, 9u);
  EXPECT_TRUE(queries[1].flag);

  // The date lines are traced at level 1 like the errors, so a run without failures still has
  // three of them. The first two hold clock-dependent values, hence the comparison by prefix.
  const Lines errors = Traces::Texts(1);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_TRUE(errors[0].starts_with("Database Date: Day("));
  EXPECT_TRUE(errors[1].starts_with("Current Date: Day("));
  EXPECT_EQ(errors[2], "Current - DBDate =  Diff: 10");
  EXPECT_EQ(Traces::Texts(2).front(), "Entry");
  EXPECT_EQ(Traces::Texts(2).back(), "Exit.");
  EXPECT_TRUE(
      Traces::Contains(2, "FilePath of umstatus.dat: " + root_.ConfigDir() + "umstatus.dat"));
  EXPECT_TRUE(
      Traces::Contains(2, "Loading DLL (" + root_.File("webconsole/cgi\\netenum.dll") + ")"));
  ExpectNothingHeld();
  EXPECT_TRUE(Loaded("webconsole/cgi/netenum.dll"));  // the enumerator stays
}

TEST_F(HealthTest, EmptyDatabaseKeepsEveryManagedFigureZero) {
  // The modules answer with counts above 0 on purpose: with no clients as a base, the counts are
  // dropped together with their percentages. Only the total, 0 + 5, and the age of the date
  // remain.
  State().unprotected = 5;
  State().reportCount = 2;
  State().reportExCount = 2;
  State().affected = 2;
  PutStatus(11, DaysAgo(4));
  ASSERT_EQ(GetORVHealthSummary(&summary_, 24), 1);
  HEALTHSUMMARY expected{};
  expected.dwTotalMachines = 5;
  expected.wVirusDbAgeDays = 4;
  // Comparing the bytes of the whole structure also catches a stray value in a member that this
  // test does not name.
  EXPECT_EQ(std::memcmp(&summary_, &expected, sizeof expected), 0);
  // Nothing matched either client query.
  EXPECT_EQ(Traces::Texts(1).back(), "DBGetClientsFor failed (bySecurityProtection).");
  ExpectNothingHeld();
}

// A count above its base saturates rather than show the low 8 bits.
TEST_F(HealthTest, PercentagesAboveTheBaseSaturate) {
  PutClients(3);
  State().unprotected = 0xFFFFFFFFu;  // N + U wraps to 2
  State().reportCount = 9;            // 300 %: 255, not 44
  State().reportExCount = 7;          // 233 %
  State().affected = 0xFFFFFFFFu;
  ASSERT_EQ(GetORVHealthSummary(&summary_, 24), 1);
  EXPECT_EQ(+summary_.dwTotalMachines, 2u);
  // The base is the wrapped total: 3 * 100 / 2 = 150, which still fits a byte and passes
  // unchanged.
  EXPECT_EQ(+summary_.bManagedPercent, 150);
  EXPECT_EQ(+summary_.bReportPercent, 255);
  EXPECT_EQ(+summary_.bReportExPercent, 233);
  // The count itself is passed on whole; only its percentage is capped.
  EXPECT_EQ(+summary_.dwAffectedLast24Hours, 0xFFFFFFFFu);
  EXPECT_EQ(+summary_.bAffectedPercent, 255);
}

// N + U wrapping to exactly 0 leaves the managed share 0, not 255.
TEST_F(HealthTest, ManagedShareOfATotalThatWrappedToZeroStaysZero) {
  PutClients(3);
  State().unprotected = 0xFFFFFFFDu;
  ASSERT_EQ(GetORVHealthSummary(&summary_, 24), 1);
  EXPECT_EQ(+summary_.dwTotalMachines, 0u);
  EXPECT_EQ(+summary_.dwManagedClients, 3u);
  EXPECT_EQ(+summary_.bManagedPercent, 0);
}

// ---- the modules ----

struct MissingModule {
  const char* file;
  const char* line;
  DWORD total;  // dwTotalMachines when the call ends
};

TEST_F(HealthTest, AMissingModuleEndsTheCall) {
  // The total needs the enumerator's answer, so without netenum.dll it stays 0. The other two
  // modules are loaded after it is written, which leaves 3 + 1 = 4.
  const MissingModule cases[] = {
      {"webconsole/cgi/netenum.dll", "LoadDllFromCgiDir Failed (DLL_NETENUM)...", 0},
      {"rptsvc.dll", "LoadDllFromAdminRootDir Failed...", 4},
      {"umstat.dll", "LoadLibrary failed for UMSTATDLL.", 4},
  };
  for (const MissingModule& c : cases) {
    SCOPED_TRACE(c.file);
    // Without a new SetUp the module removed by the case before would still be missing, and the
    // clients would add up from case to case.
    SetUp();
    PutClients(3);
    State().unprotected = 1;
    State().reportCount = 2;
    Uninstall(c.file);
    EXPECT_EQ(GetORVHealthSummary(&summary_, 24), 0);
    EXPECT_EQ(Traces::Texts(1).back(), c.line);
    EXPECT_EQ(+summary_.dwTotalMachines, c.total);
    EXPECT_EQ(+summary_.dwProtectionCount, 0u);
    // The closing line belongs to complete runs, so its absence confirms the early return.
    EXPECT_FALSE(Traces::Contains(2, "Exit."));
    ExpectNothingHeld();
  }
}

// The n-th lookup of an entry point finds nothing.
struct MissingEntry {
  // Zero-based position among the GetProcAddress calls of one summary.
  int lookup;
  const char* line;  // null: the call goes on
  BOOLEAN result;
};

TEST_F(HealthTest, EachMissingEntryPoint) {
  // The positions follow the order in which the summary resolves its entry points: one in
  // netenum.dll, two in rptsvc.dll, two in umstat.dll, then the system query. A change to that
  // order must be repeated here.
  const MissingEntry cases[] = {
      {0, "GetProcAddress fail for GetUnprotectedMachines", 0},
      {1, "GetProcAddress fail for CreateReportObject", 0},
      {2, "GetProcAddress fail for FreeReportObject", 0},
      {3, "GetProcAddress failed for ReadStatusInfo.", 0},
      {4, "GetProcAddress failed for FreeStatusInfo.", 0},
      // GetNativeSystemInfo: not a 64-bit system, so the 32-bit entry counts.
      {5, nullptr, 1},
  };
  for (const MissingEntry& c : cases) {
    SCOPED_TRACE(c.lookup);
    SetUp();
    PutClients(3);
    PutStatus(10, DaysAgo(2));
    PutStatus(11, DaysAgo(9));
    // Armed after SetUp, so that the count starts with the summary's own first lookup; c.lookup
    // calls succeed before the failing one.
    port::InjectFault(port::Op::kGetProcAddress, port::kErrorProcNotFound, c.lookup);
    EXPECT_EQ(GetORVHealthSummary(&summary_, 24), c.result);
    if (c.line != nullptr) {
      EXPECT_EQ(Traces::Texts(1).back(), c.line);
      EXPECT_EQ(+summary_.wVirusDbAgeDays, 0);
    } else {
      // The 32-bit entry is 2 days old and the 64-bit one 9, so the age tells which of them was
      // chosen.
      EXPECT_EQ(+summary_.wVirusDbAgeDays, 2);
    }
    // The enumerator stays loaded after a good run, but a copy that lacks its entry point is
    // unloaded again.
    if (c.lookup == 0) {
      EXPECT_FALSE(Loaded("webconsole/cgi/netenum.dll"));
    }
    ExpectNothingHeld();
  }
}

// What a loaded module fails to answer is traced and left 0.
struct Refusal {
  const char* label;
  // Called after the common answers are set, so a case changes only what it is about.
  void (*arrange)(HealthTestState&);
  std::optional<std::string> line;  // the level-1 line; nullopt: none
  void (*check)(const HEALTHSUMMARY&);
};

TEST_F(HealthTest, RefusalsOfLoadedModulesAreTracedAndSkipped) {
  const Refusal cases[] = {
      {"enumerator fails", [](HealthTestState& s) { s.unprotectedFails = true; },
       "GetUnprotectedMachines failed",
       [](const HEALTHSUMMARY& h) {
         // Without the enumerator's answer the total is the 3 managed clients alone, hence 100
         // percent.
         EXPECT_EQ(+h.dwTotalMachines, 3u);
         EXPECT_EQ(+h.bManagedPercent, 100);
       }},
      {"report handler not made", [](HealthTestState& s) { s.createFails[0] = true; },
       "CreateReportObject failed OR NULL == pIReportHandler",
       [](const HEALTHSUMMARY& h) {
         // Both figures of the report handler are lost, yet the cloud handler is still created and
         // asked.
         EXPECT_EQ(+h.dwReportCount, 0u);
         EXPECT_EQ(+h.dwReportExCount, 0u);
         EXPECT_EQ(+h.dwAffectedLast24Hours, 2u);
       }},
      {"null report handler", [](HealthTestState& s) { s.createGivesNull[0] = true; },
       "CreateReportObject failed OR NULL == pIReportHandler",
       [](const HEALTHSUMMARY& h) { EXPECT_EQ(+h.dwAffectedLast24Hours, 2u); }},
      {"cloud handler not made", [](HealthTestState& s) { s.createFails[1] = true; },
       "CreateReportObject failed OR NULL == pICloudReportHandler",
       [](const HEALTHSUMMARY& h) {
         EXPECT_EQ(+h.dwReportCount, 2u);
         EXPECT_EQ(+h.dwAffectedLast24Hours, 0u);
       }},
      {"GetReportData fails", [](HealthTestState& s) { s.getReportDataFails = true; },
       "GetReportData failed",
       [](const HEALTHSUMMARY& h) {
         EXPECT_EQ(+h.dwReportCount, 0u);
         EXPECT_EQ(+h.bReportPercent, 0);
         EXPECT_EQ(+h.dwReportExCount, 1u);
       }},
      {"GetReportDataEx fails",
       [](HealthTestState& s) {
         // The module's own error number has to reach the trace, so the case picks one that is
         // easy to recognise.
         s.getReportDataExFails = true;
         s.reportExError = 1234;
       },
       "GetReportDataEx failed with error (1234)",
       [](const HEALTHSUMMARY& h) { EXPECT_EQ(+h.dwReportExCount, 0u); }},
      {"GetReportDataEx without data", [](HealthTestState& s) { s.reportDataExNull = true; },
       "GetReportDataEx failed with error (0)",
       [](const HEALTHSUMMARY& h) { EXPECT_EQ(+h.dwReportExCount, 0u); }},
      {"affected count fails", [](HealthTestState& s) { s.affectedFails = true; },
       "GetMachineCntAffectedInLast24Hours failed",
       [](const HEALTHSUMMARY& h) { EXPECT_EQ(+h.dwAffectedLast24Hours, 0u); }},
      {"status list unreadable", [](HealthTestState& s) { s.readStatusFails = true; },
       "pfnReadStatusInfo failed.",
       [](const HEALTHSUMMARY& h) { EXPECT_EQ(+h.wVirusDbAgeDays, 0); }},
      {"empty status list", [](HealthTestState& s) { s.nodeCount = 0; },
       "pfnReadStatusInfo failed.",
       [](const HEALTHSUMMARY& h) { EXPECT_EQ(+h.wVirusDbAgeDays, 0); }},
      {"only a 32-bit entry on a 64-bit system",
       [](HealthTestState& s) {
         // A 64-bit system does not fall back to the 32-bit entry. With no entry chosen, the date
         // lines are not traced either.
         s.nodeCount = 1;
         s.nodes[0] = {10, DaysAgo(5), false};
       },
       std::nullopt, [](const HEALTHSUMMARY& h) { EXPECT_EQ(+h.wVirusDbAgeDays, 0); }},
      {"entry without its detail record",
       [](HealthTestState& s) {
         // The first entry fits the system but has no date to read; the search must go on to the
         // second, which gives 6 days.
         s.nodeCount = 2;
         s.nodes[0] = {11, {}, true};
         s.nodes[1] = {11, DaysAgo(6), false};
       },
       "Current - DBDate =  Diff: 6",
       [](const HEALTHSUMMARY& h) { EXPECT_EQ(+h.wVirusDbAgeDays, 6); }},
      {"releases fail", [](HealthTestState& s) { s.releasesFail = true; },
       "Current - DBDate =  Diff: 7",
       [](const HEALTHSUMMARY& h) {
         // A release that answers 0 must not cost figures that were already read.
         EXPECT_EQ(+h.dwReportCount, 2u);
         EXPECT_EQ(+h.dwReportExCount, 1u);
         EXPECT_EQ(+h.wVirusDbAgeDays, 7);
       }},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    // All three clients are secured, so the last step has a result of 3 that proves it ran.
    PutClients(3, 0, 3);
    State().reportCount = 2;
    State().reportExCount = 1;
    State().affected = 2;
    PutStatus(11, DaysAgo(7));
    c.arrange(State());
    ASSERT_EQ(GetORVHealthSummary(&summary_, 24), 1);
    const Lines errors = Traces::Texts(1);
    if (c.line) {
      // The line is searched for because the date lines and other level-1 lines may stand around
      // it.
      EXPECT_NE(std::find(errors.begin(), errors.end(), *c.line), errors.end());
    } else {
      // The streamed text is evaluated only when the check fails, so front() is not called on an
      // empty list.
      EXPECT_TRUE(errors.empty()) << errors.front();
    }
    c.check(summary_);
    EXPECT_EQ(+summary_.dwProtectionCount, 3u);  // the steps behind still ran
    EXPECT_EQ(Traces::Texts(2).back(), "Exit.");
    ExpectNothingHeld();
  }
}

// The unload's result is not looked at: a failed one changes nothing.
TEST_F(HealthTest, FailedUnloadsChangeNothing) {
  PutClients(3);
  State().reportCount = 2;
  PutStatus(11, DaysAgo(3));
  // Starting at call 0 and sticky, the fault hits every unload of the run, not just the first.
  port::InjectFault(port::Op::kFreeLibrary, port::kErrorGenFailure, 0, /*sticky*/ true);
  ASSERT_EQ(GetORVHealthSummary(&summary_, 24), 1);
  port::ClearFaults();
  EXPECT_EQ(+summary_.dwReportCount, 2u);
  EXPECT_EQ(+summary_.wVirusDbAgeDays, 3);
  EXPECT_EQ(Traces::Texts(2).back(), "Exit.");
  ExpectNothingHeld();  // unloaded all the same
}

// ---- the virus database date ----

TEST_F(HealthTest, UnconvertibleDateEndsTheCallAndGivesEverythingBack) {
  PutClients(3, 1);
  State().unprotected = 1;
  // Month 13 is traced as it was read, and only the conversion after that rejects it.
  PutStatus(11, Date(2026, 13, 1));
  ASSERT_EQ(GetORVHealthSummary(&summary_, 24), 0);
  const Lines errors = Traces::Texts(1);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0], "Database Date: Day(1):Month(13):Year(2026)");
  EXPECT_TRUE(errors[1].starts_with("Current Date: "));
  EXPECT_EQ(errors[2], "Exception generated. so returning FALSE...");
  // The line comes from the summary function itself, which handles the exception and returns 0
  // instead of letting it reach the caller.
  EXPECT_EQ(Traces::All().back().function, "GetORVHealthSummary");
  EXPECT_FALSE(Traces::Contains(2, "Exit."));
  // What the steps before wrote stays; the rest is 0.
  EXPECT_EQ(+summary_.dwTotalMachines, 4u);
  EXPECT_EQ(+summary_.wOutdatedClients, 1);
  EXPECT_EQ(+summary_.wVirusDbAgeDays, 0);
  EXPECT_EQ(+summary_.dwProtectionCount, 0u);
  ExpectNothingHeld();
}

// The result is tied to the trace: the exception line must be the last level-1 line exactly when
// the result is 0.
struct DateCase {
  const char* label;
  SYSTEMTIME date;
  BOOLEAN result;
};

TEST_F(HealthTest, DatesOutOfRange) {
  // Each field is checked against its own range and not against the month. Day 32 is therefore
  // refused, while 31 February 2026 passes and carries over to 3 March.
  const DateCase cases[] = {
      {"month 0", Date(2026, 0, 1), 0},
      {"day 0", Date(2026, 1, 0), 0},
      {"day 32", Date(2026, 1, 32), 0},
      {"hour 24", Date(2026, 1, 1, 24), 0},
      {"year 1950", Date(1950, 1, 1), 0},  // before the calendar conversion's range
      {"31 February carries", Date(2026, 2, 31), 1},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    PutStatus(11, c.date);
    EXPECT_EQ(GetORVHealthSummary(&summary_, 24), c.result);
    EXPECT_EQ(Traces::Texts(1).back() == "Exception generated. so returning FALSE...",
              c.result == 0);
    ExpectNothingHeld();
  }
}

// A date before 1900 counts as 0 seconds: the age is today's, as 16 bits.
TEST_F(HealthTest, DateBefore1900CountsFromZero) {
  PutStatus(11, Date(1899, 12, 31));
  // The clock is read on both sides of the call, so that a midnight in between cannot fail the
  // test. 86400 is the number of seconds in a day, and the age expected is the days since 1970.
  const int64_t before = static_cast<int64_t>(std::time(nullptr)) / 86400;
  ASSERT_EQ(GetORVHealthSummary(&summary_, 24), 1);
  const int64_t after = static_cast<int64_t>(std::time(nullptr)) / 86400;
  EXPECT_GE(+summary_.wVirusDbAgeDays, static_cast<WORD>(before));
  EXPECT_LE(+summary_.wVirusDbAgeDays, static_cast<WORD>(after));
}

TEST_F(HealthTest, FutureDateGivesNegativeDaysAsTheirLow16Bits) {
  // An hour beyond the three days: the call reads its clock a little later,
  // and the quotient rounds toward zero.
  PutStatus(11, DaysAgo(-3, -3600));
  ASSERT_EQ(GetORVHealthSummary(&summary_, 24), 1);
  EXPECT_EQ(+summary_.wVirusDbAgeDays, static_cast<WORD>(-3));
  EXPECT_TRUE(Traces::Contains(1, "Current - DBDate =  Diff: -3"));
}

// ---- the client database ----

TEST_F(HealthTest, DatabaseFailures) {
  // The client count is the first step, so its failure ends the call before any module is loaded.
  Db().FailNext("DBGetClientRecordCount", 15);
  EXPECT_EQ(GetORVHealthSummary(&summary_, 24), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "1:DBGetClientRecordCount failed"}));
  EXPECT_FALSE(Loaded("webconsole/cgi/netenum.dll"));

  SetUp();
  PutClients(3, 2, 1);
  PutStatus(11, DaysAgo(1));
  // Both faults are set for the same run: the first hits the first query, and the one with a skip
  // of 1 hits the second.
  Db().FailNext("DBGetClientsFor", 15);              // the protected clients
  Db().FailNext("DBGetClientsFor", 15, /*skip*/ 1);  // the security protection
  ASSERT_EQ(GetORVHealthSummary(&summary_, 24), 1);
  const Lines errors = Traces::Texts(1);
  // The two query failures enclose the three date lines, so a failed query does not stop the steps
  // after it.
  ASSERT_EQ(errors.size(), 5u);
  EXPECT_EQ(errors.front(), "DBGetClientsFor failed for client type av.");
  EXPECT_EQ(errors.back(), "DBGetClientsFor failed (bySecurityProtection).");
  // Two outdated clients and one secured client were put, so these zeros come from the failed
  // queries. The managed count below is unharmed because it rests on the record count.
  EXPECT_EQ(+summary_.wOutdatedClients, 0);
  EXPECT_EQ(+summary_.dwProtectionCount, 0u);
  EXPECT_EQ(+summary_.dwManagedClients, 3u);
  ExpectNothingHeld();

  // No protected client at all is not an error.
  SetUp();
  // An update manager is outside the first query but can be secured. An empty first query traces
  // nothing, whereas an empty security query is traced as a failure.
  Db().PutClient(Client("guid-um", CT_UPDATE_MANAGER, true, 500, true));
  PutStatus(11, DaysAgo(1));
  ASSERT_EQ(GetORVHealthSummary(&summary_, 24), 1);
  EXPECT_EQ(Traces::Texts(1).size(), 3u);  // the three date lines only
  EXPECT_EQ(+summary_.dwProtectionCount, 1u);
  EXPECT_EQ(+summary_.bProtectionPercent, 100);
}

// A folder whose path takes more than 500 bytes of UTF-8 (each euro sign
// three) is traced whole, not cut inside a character.
TEST_F(HealthTest, StatusFilePathIsTracedWhole) {
  std::string folder = "/tmp/x";
  for (int i = 0; i < 180; ++i) folder += "\xE2\x82\xAC";
  folder += "/";
  setenv("ROSTER_CONFIG_DIR", folder.c_str(), 1);
  const BOOLEAN result = GetORVHealthSummary(&summary_, 24);
  unsetenv("ROSTER_CONFIG_DIR");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(roster_test::Utf8(State().statusPath), folder + "umstatus.dat");
  EXPECT_TRUE(Traces::Contains(2, "FilePath of umstatus.dat: " + folder + "umstatus.dat"));
}

TEST_F(HealthTest, ConfigurationFolderUnavailable) {
  const std::string longFolder(2000, 'x');
  setenv("ROSTER_CONFIG_DIR", longFolder.c_str(), 1);
  // The result is kept so that the override is gone before any check runs.
  const BOOLEAN result = GetORVHealthSummary(&summary_, 24);
  unsetenv("ROSTER_CONFIG_DIR");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Traces::Texts(1).back(), "GetAdmnConConfigDir failed.");
  ExpectNothingHeld();
}

}  // namespace
}  // namespace health_test
