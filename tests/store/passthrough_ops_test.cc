// The pass-through members against the client database double, one table
// over all of them: the arguments each refuses, the call that each makes
// with the caller's arguments unchanged, the failure line with its error
// value and level, and "Exit" on success.
#include <functional>

#include "roster/clientdb_types.h"
#include "roster/roster.h"
#include "tests/store/store_fixture.h"

namespace store_test {
namespace {

using Args = std::vector<uintptr_t>;

// Turns a pointer into a number, so that arguments of any type fit in one vector and can be
// compared with the arguments the double recorded.
template <class T>
uintptr_t A(T* pointer) {
  return reinterpret_cast<uintptr_t>(pointer);
}

// What the members are called with: valid values that the double accepts.
struct Inputs {
  // The argument lists hold addresses of these fields. The object must therefore stay in place,
  // and must not be assigned anew, from the moment a list is built until the call has been
  // checked.
  WORD group = kGroup;
  CLIENTTABLEREC* records = nullptr;
  void* infos = nullptr;
  void* statistics = nullptr;
  DWORD count = 0;
  DWORD error = 0;
  std::u16string computer = roster_test::U("pc-one");
  // Upper case on purpose: the fixture stores the client's domain as "corp", so the lookup
  // succeeds only if case is ignored.
  std::u16string domain = roster_test::U("CORP");
  std::u16string os = roster_test::U("Windows 11");
  char column[16] = "Status";
  DWORD value = 2;
  BYTE buffer[16] = {};
  DWORD written = 0;
  CLIENTACTIONINFO action{};
  DWORD actionID = 0;
  // Written as a copy of a vector of two, since a default member initializer cannot use the plain
  // parenthesized form.
  std::vector<DEVICEINFO> devices = std::vector<DEVICEINFO>(2);
  ENUMERATEDDEVICES enumerated{};
};

struct Member {
  // Also the function name expected in each of the member's trace lines.
  const char* name;
  const char* file;
  // The entry text without its level. Some members trace it with a full stop and some without, and
  // the comparison is exact.
  const char* entry;
  const char* dbCall;
  // Positions count from 0, in the order the member checks them. A pointer argument that is
  // missing here is one the test does not expect to be refused.
  std::vector<size_t> refused;  // argument positions refused when null, in order
  const char* nullLine;         // "level:text"
  // When set, the database writes its error straight to the caller. Otherwise the member has no
  // such argument, and the value can be seen only in the trace.
  bool callerError;             // the last argument is the caller's pdwError
  const char* failLine;         // with the injected error 77
  // Builds the valid argument list and may first call the double directly to create what the
  // member needs, such as a list to free.
  std::function<Args(Inputs&)> args;
  // Casts each number back to the parameter's type. The casts must mirror the order in which args
  // packed them, as the compiler cannot check one against the other.
  std::function<BOOLEAN(const Args&)> invoke;
};

// The inverse of A; a 0 in the vector becomes the null pointer used by the refusal tests.
template <class T>
T* P(uintptr_t value) {
  return reinterpret_cast<T*>(value);
}

std::vector<Member> Members() {
  const char* kInvalid = "1:Invalid parameter";
  return {
      {"GetClientListGroupedBy",
       "caguid",
       "Entry",
       "DBGetClientsFor",
       {1, 4, 5},
       kInvalid,
       false,
       "1:DBGetClientsFor failed. Error = 77",
       [](Inputs& in) {
         return Args{kSelectGroup, A(&in.group), 2, 0, A(&in.records), A(&in.count)};
       },
       [](const Args& a) {
         return GetClientListGroupedBy(static_cast<DWORD>(a[0]), P<const void>(a[1]),
                                       static_cast<DWORD>(a[2]), static_cast<DWORD>(a[3]),
                                       P<CLIENTTABLEREC*>(a[4]), P<DWORD>(a[5]));
       }},
      {"FreeGroupedClientList",
       "caguid",
       "Entry",
       "DBFreeClientTableRecords",
       {0},
       kInvalid,
       false,
       "2:DBFreeClientTableRecords failed",
       [](Inputs& in) {
         // The list comes from the double itself and not from the member that fetches lists, so a
         // fault in that member cannot fail this row. Begin clears the call from the log
         // afterwards.
         DBGetClientsFor(kSelectGroup, &in.group, 2, 0, &in.records, &in.count, &in.error);
         return Args{A(in.records)};
       },
       [](const Args& a) { return FreeGroupedClientList(P<CLIENTTABLEREC>(a[0])); }},
      {"IsClientExistInDomain",
       "caguid",
       "Entry",
       "DBIsClientExistInDomain",
       {0, 1},
       "2:Invalid parameter",
       false,
       "2:DBIsClientExistInDomain failed or client not found",
       [](Inputs& in) {
         return Args{A(in.computer.c_str()), A(in.domain.c_str())};
       },
       [](const Args& a) {
         return IsClientExistInDomain(P<const void>(a[0]), P<const void>(a[1]));
       }},
      {"GetClientInfoGroupedBy",
       "caguid",
       "Entry",
       "DBGetClientsInfoFor",
       {1, 3, 4},
       kInvalid,
       false,
       "1:DBGetClientsInfoFor failed. Error = 77",
       [](Inputs& in) {
         return Args{kSelectGroup, A(&in.group), 2, A(&in.infos), A(&in.count)};
       },
       [](const Args& a) {
         return GetClientInfoGroupedBy(static_cast<DWORD>(a[0]), P<const void>(a[1]),
                                       static_cast<DWORD>(a[2]), P<void*>(a[3]), P<DWORD>(a[4]));
       }},
      {"FreeGroupedClientInfo",
       "caguid",
       "Entry",
       "DBFreeClientInfo",
       {0},
       kInvalid,
       false,
       "2:DBFreeClientInfo failed",
       [](Inputs& in) {
         // The same preparation for the other kind of list, which has its own free call.
         DBGetClientsInfoFor(kSelectGroup, &in.group, 2, &in.infos, &in.count, &in.error);
         return Args{A(in.infos)};
       },
       [](const Args& a) { return FreeGroupedClientInfo(P<void>(a[0])); }},
      {"RPGetClientData",
       "roster",
       "Entry",
       "DBRPGetClientData",
       {0, 3, 5},
       "1:NULL parameter recieved.",
       true,
       "1:DBRPGetClientData failed. Error = (77)",
       [](Inputs& in) {
         // The column at position 1 and the written count at position 4 are pointers too, but they
         // are not among the refused positions.
         return Args{A(kGuid),     A(in.column),   sizeof(in.buffer),
                     A(in.buffer), A(&in.written), A(&in.error)};
       },
       [](const Args& a) { return RPGetClientData(a[0], a[1], a[2], a[3], a[4], P<DWORD>(a[5])); }},
      {"RPSetClientData",
       "roster",
       "Entry",
       "DBRPSetClientData",
       {0, 3, 5},
       "1:NULL parameter recieved.",
       true,
       "1:DBRPSetClientData failed. Error = (77)",
       [](Inputs& in) {
         // The size passed is that of the value, 4 bytes for a DWORD, and the 0 before the error
         // pointer must reach the database as it is.
         return Args{A(kGuid), A(in.column), sizeof(in.value), A(&in.value), 0, A(&in.error)};
       },
       [](const Args& a) { return RPSetClientData(a[0], a[1], a[2], a[3], a[4], P<DWORD>(a[5])); }},
      {"SetClientDataByColumn",
       "roster",
       "Entry",
       "DBSetClientDataByColumn",
       {0, 2, 3},
       "1:NULL ParameterReceived",
       true,
       "1:DBSetClientDataByColumn failed. Error = (77)",
       [](Inputs& in) {
         // The column name is again not refused when null; only the GUID, the value and the error
         // pointer are.
         return Args{A(kGuid), A(in.column), A(&in.value), A(&in.error)};
       },
       [](const Args& a) { return SetClientDataByColumn(a[0], a[1], a[2], P<DWORD>(a[3])); }},
      {"AddOrvStatisticsData",
       "roster",
       "Entry.",
       "DBAddOrvStatisticsData",
       {0},
       "1:NULL == pwszOSVersion",
       false,
       "1:DBAddOrvStatisticsData failed. Error (77)",
       [](Inputs& in) { return Args{A(in.os.c_str())}; },
       [](const Args& a) { return AddOrvStatisticsData(P<const WCHAR>(a[0])); }},
      {"GetOrvStatisticsData",
       "roster",
       "Entry.",
       "DBGetOrvStatisticsData",
       {0},
       "1:NULL == ppOrvStatData",
       false,
       "1:DBGetOrvStatisticsData failed. Error (77)",
       [](Inputs& in) { return Args{A(&in.statistics)}; },
       [](const Args& a) { return GetOrvStatisticsData(P<void*>(a[0])); }},
      {"FreeOrvStatisticsData",
       "roster",
       "Entry.",
       "DBFreeOrvStatisticsData",
       {0},
       "1:NULL == pOrvStatData",
       false,
       "1:DBFreeOrvStatisticsData failed. Error (77)",
       [](Inputs& in) {
         DBGetOrvStatisticsData(&in.statistics, &in.error);
         // The second argument is an arbitrary number that the member does not use itself. It is
         // nonzero so that dropping it would show in the recorded arguments.
         return Args{A(in.statistics), 0x5A5A};
       },
       [](const Args& a) { return FreeOrvStatisticsData(P<void>(a[0]), a[1]); }},
      {"SetClientActionInfo",
       "roster",
       "Entry.",
       "DBSetClientActionInfo",
       {2, 0},
       "1:NULL inputs.",
       true,
       "1:DBSetClientActionInfo failed. Error (77)",
       [](Inputs& in) {
         // The error pointer at position 2 is checked before the action at position 0, hence the
         // order 2, 0 in this row.
         return Args{A(&in.action), A(&in.actionID), A(&in.error)};
       },
       [](const Args& a) { return SetClientActionInfo(a[0], a[1], P<DWORD>(a[2])); }},
      {"UpdateClientActionStatus",
       "roster",
       "Entry.",
       "DBUpdateClientActionStatus",
       {2},
       "1:NULL inputs.",
       true,
       "1:DBUpdateClientActionStatus failed. Error (77)",
       [](Inputs& in) {
         // An action is stored first, because the database rejects a status for an ID it does not
         // know. The ID is passed by value, so it must be filled in before the list is built.
         DBSetClientActionInfo(A(&in.action), A(&in.actionID), &in.error);
         return Args{in.actionID, 4, A(&in.error)};
       },
       [](const Args& a) { return UpdateClientActionStatus(a[0], a[1], P<DWORD>(a[2])); }},
      {"WriteEnumeratedDevicesByComputer",
       "roster",
       "Entry",
       "DBWriteEnumeratedDevicesByComputer",
       {0, 1},
       "1:NULL Parameter received",
       true,
       "1:DBWriteEnumeratedDevicesByComputer failed. Error = (77)",
       [](Inputs& in) {
         // The vector is described by its first element and the one past its last, here a span of
         // two devices. Both point into the devices field and stay valid only while that field is
         // not resized.
         in.enumerated.vtDeviceInfo.pFirst = in.devices.data();
         in.enumerated.vtDeviceInfo.pLast = in.devices.data() + in.devices.size();
         return Args{A(&in.enumerated), A(&in.error)};
       },
       [](const Args& a) {
         return WriteEnumeratedDevicesByComputer(P<const void>(a[0]), P<DWORD>(a[1]));
       }},
  };
}

class PassThroughTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    CLIENTTABLEREC rec = stored_;
    // Stored in lower case while the inputs ask for "CORP", so the success case of
    // IsClientExistInDomain depends on a match that ignores case.
    roster_test::SetName(rec.caInfo.wszDomainName, "corp");
    Db().PutClient(rec);
    std::memcpy(in_.action.szClientGUID, kGuid, std::strlen(kGuid) + 1);
  }
  // Each member in a fresh state: the trace, the call log and the faults.
  void Begin(const Member& m) {
    // The inputs are replaced before the arguments are built from them. In the other order the
    // pointers into strings and vectors would refer to storage already released.
    in_ = Inputs{};
    // The assignment above has just emptied the action, so its GUID is copied in again; the extra
    // byte is the terminating zero.
    std::memcpy(in_.action.szClientGUID, kGuid, std::strlen(kGuid) + 1);
    args_ = m.args(in_);
    Db().ClearFaults();
    // Cleared only after the arguments are built, since some rows call the database to prepare
    // them and those calls would otherwise count as the member's own.
    Db().ClearCalls();
    Traces::Clear();
  }
  void ExpectFrameOf(const Member& m) {
    for (const auto& line : Traces::All()) {
      EXPECT_EQ(line.function, m.name);
      EXPECT_EQ(line.file, m.file);
      EXPECT_EQ(line.module, "roster.dll");
    }
  }
  static std::string Entry(const Member& m) { return std::string("2:") + m.entry; }

  Inputs in_;
  Args args_;
};

TEST_F(PassThroughTest, NullArgumentsAreRefusedInOrderBeforeAnyCall) {
  for (const Member& m : Members()) {
    for (size_t position : m.refused) {
      SCOPED_TRACE(std::string(m.name) + " argument " + std::to_string(position + 1));
      Begin(m);
      // A copy is changed for each position, so exactly one argument is null while the others stay
      // valid.
      Args args = args_;
      args[position] = 0;
      EXPECT_EQ(m.invoke(args), 0);
      EXPECT_EQ(Traces::Lines(), (Lines{Entry(m), m.nullLine}));
      ExpectFrameOf(m);
      // This also covers the free members: the call that fetched their list was cleared in Begin,
      // so anything found here comes from the refused member.
      EXPECT_TRUE(Db().Calls().empty());
    }
    // All of them null: the first check answers, with the same single line.
    SCOPED_TRACE(m.name);
    Begin(m);
    Args args = args_;
    for (size_t position : m.refused) args[position] = 0;
    EXPECT_EQ(m.invoke(args), 0);
    EXPECT_EQ(Traces::Lines(), (Lines{Entry(m), m.nullLine}));
  }
}

TEST_F(PassThroughTest, TheDatabaseGetsTheCallersArgumentsUnchanged) {
  for (const Member& m : Members()) {
    SCOPED_TRACE(m.name);
    Begin(m);
    // The result 1 and a recorded success together show that the double accepted the arguments,
    // and not merely that it was called.
    EXPECT_EQ(m.invoke(args_), 1);
    EXPECT_EQ(Traces::Lines(), (Lines{Entry(m), "2:Exit"}));
    ExpectFrameOf(m);
    const auto calls = Db().Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, m.dbCall);
    EXPECT_TRUE(calls[0].ok);
    Args expected = args_;
    if (m.callerError) {
      // The double records the caller's error pointer apart from the other arguments. It is taken
      // off the expected list and compared by address, which proves that the member passes the
      // caller's own pointer.
      expected.pop_back();
      EXPECT_EQ(A(calls[0].errorOut), args_.back());
    }
    EXPECT_EQ(calls[0].args, expected);
  }
  // The free members handed back lists that the double had given out, so none of them may count as
  // a bad free.
  EXPECT_EQ(Db().BadFrees(), 0);
}

TEST_F(PassThroughTest, AFailedCallTracesItsLineWithTheErrorValue) {
  for (const Member& m : Members()) {
    SCOPED_TRACE(m.name);
    Begin(m);
    // Set after Begin, which clears all faults; set earlier, it would be lost or would hit the
    // preparing call.
    Db().FailNext(m.dbCall, kError);
    EXPECT_EQ(m.invoke(args_), 0);
    EXPECT_EQ(Traces::Lines(), (Lines{Entry(m), m.failLine}));
    ExpectFrameOf(m);
    EXPECT_EQ(Db().CallNames(), (Lines{m.dbCall}));
    // The caller's error value holds what the database put there.
    if (m.callerError) {
      // The last argument points at this field, so it holds 77 only if the database wrote through
      // the caller's pointer.
      EXPECT_EQ(in_.error, kError);
    }
  }
}

// The list out-value is cleared before the call (the database sees null),
// and left alone when an argument is refused.
TEST_F(PassThroughTest, GroupedListsClearTheListPointerFirst) {
  // Serves only as a recognizable address that is not null; its contents are never looked at.
  CLIENTTABLEREC sentinel;
  CLIENTTABLEREC* records = &sentinel;
  void* infos = &sentinel;
  DWORD count = 0;
  const WORD group = kGroup;
  // The null count makes the call fail its argument check, and the list pointer must then still
  // hold the sentinel.
  EXPECT_EQ(GetClientListGroupedBy(kSelectGroup, &group, 2, 0, &records, nullptr), 0);
  EXPECT_EQ(records, &sentinel);
  EXPECT_EQ(GetClientInfoGroupedBy(kSelectGroup, &group, 2, &infos, nullptr), 0);
  EXPECT_EQ(infos, &sentinel);

  std::vector<const void*> seen;
  // The hooks note what each list pointer holds at the moment the database is called. A look after
  // the call could not tell a cleared pointer from one that was simply overwritten.
  Db().Before("DBGetClientsFor", [&] { seen.push_back(records); });
  Db().Before("DBGetClientsInfoFor", [&] { seen.push_back(infos); });
  ASSERT_EQ(GetClientListGroupedBy(kSelectGroup, &group, 2, 0, &records, &count), 1);
  // One client is stored in this group, so the list has one record.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(FreeGroupedClientList(records), 1);
  ASSERT_EQ(GetClientInfoGroupedBy(kSelectGroup, &group, 2, &infos, &count), 1);
  EXPECT_EQ(FreeGroupedClientInfo(infos), 1);
  EXPECT_EQ(seen, (std::vector<const void*>{nullptr, nullptr}));
  EXPECT_EQ(Db().OutstandingLists(), 0);
}

TEST_F(PassThroughTest, ClientNotInTheDomainIsALevelTwoFailure) {
  const std::u16string computer = roster_test::U("pc-one");
  const std::u16string other = roster_test::U("ELSEWHERE");
  // No fault is injected: the computer is known but not in this domain. The trace uses the same
  // text as for a failed call, so a caller cannot tell the two apart from it.
  EXPECT_EQ(IsClientExistInDomain(computer.c_str(), other.c_str()), 0);
  EXPECT_EQ(Traces::Lines(),
            (Lines{"2:Entry", "2:DBIsClientExistInDomain failed or client not found"}));
}

TEST_F(PassThroughTest, ActionStatusWithoutAnActionIdStillAsksTheDatabase) {
  DWORD error = 0;
  // Only a null error pointer is refused, so the ID 0 goes through to the database, which finds no
  // such action and reports 11.
  EXPECT_EQ(UpdateClientActionStatus(0, 3, &error), 0);
  EXPECT_EQ(Db().CallNames(), (Lines{"DBUpdateClientActionStatus"}));
  EXPECT_EQ(error, kDbErrorNoRecord);
  EXPECT_EQ(Traces::Lines(),
            (Lines{"2:Entry.", "1:DBUpdateClientActionStatus failed. Error (11)"}));
}

TEST_F(PassThroughTest, AnEmptyDeviceVectorEndsTheCallWithoutTheDatabase) {
  ENUMERATEDDEVICES devices{};
  // The start value 5 shows below that the early return does not write to the caller's error
  // value, not even to clear it.
  DWORD error = 5;
  DEVICEINFO one[1] = {};
  struct Case {
    DEVICEINFO* first;
    DEVICEINFO* last;
  };
  // Empty means that first and last are equal, whether both are null or both point at the same
  // real element.
  for (const Case& c : {Case{nullptr, nullptr}, Case{one, one}}) {
    Traces::Clear();
    devices.vtDeviceInfo.pFirst = c.first;
    devices.vtDeviceInfo.pLast = c.last;
    devices.vtDeviceInfo.pEnd = one + 1;  // storage behind it is not looked at
    // An empty vector counts as success and returns 1, although its line is traced at level 1 and
    // no exit line follows.
    EXPECT_EQ(WriteEnumeratedDevicesByComputer(&devices, &error), 1);
    EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "1:vtDeviceInfo is empty so returning TRUE."}));
  }
  EXPECT_TRUE(Db().Calls().empty());
  EXPECT_EQ(error, 5u);

  // A span shorter than one element is not empty: the database judges it.
  devices.vtDeviceInfo.pFirst = one;
  // The two pointers differ by 100 bytes, less than one element. An emptiness test that divided by
  // the element size would get 0 and return early, so the member has to compare the pointers
  // themselves.
  devices.vtDeviceInfo.pLast = reinterpret_cast<DEVICEINFO*>(reinterpret_cast<BYTE*>(one) + 100);
  // The result is ignored on purpose; what matters is that the database was asked.
  WriteEnumeratedDevicesByComputer(&devices, &error);
  EXPECT_EQ(Db().CallNames(), (Lines{"DBWriteEnumeratedDevicesByComputer"}));
}

}  // namespace
}  // namespace store_test
