// The add by GUID, alike on both sides of the database: a GUID check, an
// insert, and on error 10 an update of the stored record. Each side's test
// file instantiates AddByGuidTest with its own AddSide.
#ifndef ROSTER_TESTS_STORE_ADD_CASES_H_
#define ROSTER_TESTS_STORE_ADD_CASES_H_

#include <optional>
#include <ostream>
#include <string>

#include "roster/roster.h"
#include "tests/store/store_fixture.h"

namespace store_test {

struct AddSide {
  const char* label;
  decltype(&AddClientTableRecByGUID) add;
  const char* entry;       // "2:Entry" or "2:Entry."
  const char* insertCall;  // the database's insert
  const char* updateCall;  // and its update
  const char* insertFail;  // level-1 text, with %s for the error value
  const char* updateFail;
  std::optional<CLIENTTABLEREC> (*stored)(const std::string& guid);
};

inline void PrintTo(const AddSide& side, std::ostream* os) { *os << side.label; }

inline std::string WithError(const char* format, const std::string& value) {
  std::string text = format;
  return text.replace(text.find("%s"), 2, value);
}

class AddByGuidTest : public StoreTest, public ::testing::WithParamInterface<AddSide> {
 protected:
  const AddSide& side() const { return GetParam(); }
};

TEST_P(AddByGuidTest, NewRecordIsInsertedAsGiven) {
  const CLIENTTABLEREC rec = StoredRecord("new-guid-0001", 3);
  EXPECT_EQ(side().add("new-guid-0001", &rec), 1);
  EXPECT_EQ(Traces::Lines(), (Lines{side().entry, "2:Exit"}));
  const auto calls = Db().DataCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, side().insertCall);
  EXPECT_EQ(calls[0].data, BytesOf(rec));
  ASSERT_TRUE(side().stored("new-guid-0001").has_value());
  EXPECT_EQ(BytesOf(*side().stored("new-guid-0001")), BytesOf(rec));
}

// Only the letters A to Z fold; the record's field must end within its 40
// bytes.
TEST_P(AddByGuidTest, GuidMustMatchTheRecordsOwnFoldingOnlyAsciiLetters) {
  struct Case {
    std::string key;
    std::string recordGuid;
    bool accepted;
  };
  const std::string full40(CLIENT_GUID_CB, 'a');
  const Case cases[] = {
      {"abc-DEF-01", "ABC-def-01", true},
      {"zz-Q-09", "ZZ-q-09", true},
      {"abc-def-01", "abc-def-02", false},
      {"abc-def-01", "abc-def-01x", false},
      {"abc-def-01x", "abc-def-01", false},
      {"guid-\xE4", "guid-\xC4", false},  // Latin-1 letters do not fold
      {"guid-[", "guid-{", false},        // neither do the signs around them
      {full40, full40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " / " + c.recordGuid);
    Db().Reset();
    Db().PutGroup(kGroup, kGroupPolicy);  // the record's group must exist
    Traces::Clear();
    CLIENTTABLEREC rec = StoredRecord("", 4);
    std::memcpy(rec.caInfo.szClientGUID, c.recordGuid.data(),
                std::min(c.recordGuid.size(), sizeof(rec.caInfo.szClientGUID)));
    EXPECT_EQ(side().add(c.key.c_str(), &rec), c.accepted ? 1 : 0);
    if (c.accepted) {
      EXPECT_EQ(Db().DataCallNames(), (std::vector<std::string>{side().insertCall}));
    } else {
      EXPECT_EQ(Traces::Lines(), (Lines{side().entry, "1:Invalid GUID"}));
      EXPECT_TRUE(Db().Calls().empty());
    }
  }
}

TEST_P(AddByGuidTest, ExistingGuidIsUpdatedWithoutExit) {
  const CLIENTTABLEREC rec = StoredRecord(kGuid, 5);
  const std::string key = "5c1e0f2a-77b4-4d1c-9a3e-00c0ffee0001";  // other case
  EXPECT_EQ(side().add(key.c_str(), &rec), 1);
  EXPECT_EQ(Traces::Lines(), (Lines{side().entry, "1:Record already exists. So updating.."}));
  const auto calls = Db().DataCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, side().insertCall);
  EXPECT_EQ(calls[0].error, kDbErrorRecordExists);
  EXPECT_EQ(calls[1].name, side().updateCall);
  EXPECT_EQ(calls[1].guid, key);
  EXPECT_FALSE(calls[1].flag);
  EXPECT_EQ(calls[1].data, BytesOf(rec));
  EXPECT_EQ(BytesOf(*side().stored(kGuid)), BytesOf(rec));
}

TEST_P(AddByGuidTest, FailedUpdateGivesTwoLines) {
  const CLIENTTABLEREC rec = StoredRecord(kGuid, 5);
  Db().FailNext(side().updateCall, kError);
  EXPECT_EQ(side().add(kGuid, &rec), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{side().entry, "1:Record already exists. So updating..",
                                    std::string("1:") + side().updateFail}));
  EXPECT_EQ(BytesOf(*side().stored(kGuid)), BytesOf(stored_));
}

TEST_P(AddByGuidTest, OtherInsertErrorsAreNotRetried) {
  const CLIENTTABLEREC rec = StoredRecord("new-guid-0002", 6);
  for (DWORD error : {kDbErrorNoRecord, kDbErrorBusy, DWORD{4294967295u}}) {
    SCOPED_TRACE(error);
    Db().ClearCalls();
    Traces::Clear();
    Db().FailNext(side().insertCall, error);
    EXPECT_EQ(side().add("new-guid-0002", &rec), 0);
    EXPECT_EQ(Traces::Lines(),
              (Lines{side().entry, "1:" + WithError(side().insertFail, std::to_string(error))}));
    EXPECT_EQ(Db().DataCallNames(), (std::vector<std::string>{side().insertCall}));
  }
}

}  // namespace store_test

#endif  // ROSTER_TESTS_STORE_ADD_CASES_H_
