// The two database-backed operations of the table family: they count and
// empty the client database and leave roster.dat alone.
#include <gtest/gtest.h>

#include "roster/roster.h"
#include "tests/doubles/clientdb_double.h"
#include "tests/table/table_fixture.h"

namespace roster {
namespace {

using namespace roster_test;

// Seeds the client database with four records and roster.dat with two, so a result shows which
// store an operation used. Each test then runs a call normally and with an injected database
// failure, clearing the traces in between because they accumulate.
class DatabaseTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    Db().Reset();
    for (uint32_t i = 0; i < 4; ++i) Db().PutClient(Rec("pc" + std::to_string(i), i, i));
    file_ = TableBytes(2, {Rec("a", 1, 7), Rec("b", 2, 8)});
    WriteTable(file_);
  }
  // The exact bytes written in SetUp, kept so the reset test can show the file unchanged.
  Bytes file_;
};

TEST_F(DatabaseTest, TheCountIsTheDatabasesNotTheFiles) {
  DWORD count = 0;
  EXPECT_EQ(GetClientTableRecordCount(&count), 1);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:Exit"}));

  Traces::Clear();
  Db().FailNext("DBGetClientRecordCount", 77);
  EXPECT_EQ(GetClientTableRecordCount(&count), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "1:DBGetClientRecordCount failed. Error = (77)"}));

  Traces::Clear();
  // Forgets the earlier calls, so the empty list below proves that null is refused before the
  // database is reached.
  Db().ClearCalls();
  EXPECT_EQ(GetClientTableRecordCount(nullptr), 0);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "1:NULL ParameterReceived"}));
  EXPECT_TRUE(Db().Calls().empty());
}

TEST_F(DatabaseTest, ResetEmptiesTheDatabaseAndLeavesTheFile) {
  EXPECT_EQ(ResetClientTable(), 1);
  EXPECT_EQ(Db().ClientCount(), 0u);
  EXPECT_EQ(ReadTable(), file_);
  EXPECT_EQ(Traces::Lines(), (Lines{"2:Entry", "2:Exit"}));

  Traces::Clear();
  // Above 2147483647, so a signed format would trace -294967296 instead.
  Db().FailNext("DBDeleteAllClientRecords", 4000000000u);
  EXPECT_EQ(ResetClientTable(), 0);
  EXPECT_EQ(Traces::Lines(),
            (Lines{"2:Entry", "1:DBDeleteAllClientRecords failed. Error = (4000000000)"}));
  EXPECT_EQ(ReadTable(), file_);
}

}  // namespace
}  // namespace roster
