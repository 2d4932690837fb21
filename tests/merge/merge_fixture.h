// Shared by the merge tests against the database double: a stored client,
// its two reports, and the record the merge wrote back.
#ifndef ROSTER_TESTS_MERGE_MERGE_FIXTURE_H_
#define ROSTER_TESTS_MERGE_MERGE_FIXTURE_H_

#include <gtest/gtest.h>

#include "roster/roster.h"
#include "tests/doubles/clientdb_double.h"
#include "tests/merge/merge_records.h"

namespace merge_test {

class MergeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    roster_test::Db().Reset();
    roster_test::Db().PutGroup(kGroup, kPolicy);
    roster_test::Traces::Clear();
    stored = Record(7, u"OS stored");
    old = Record(11);
    now = old;
    error = kUntouched;
  }

  void StoreClient() {
    roster_test::Db().PutClient(stored);
    roster_test::Db().ClearCalls();
  }
  void StoreRpClient() {
    roster_test::Db().PutRpClient(stored);
    roster_test::Db().ClearCalls();
  }

  BOOLEAN Merge(BOOLEAN replication = 0) { return MergeWith(&old, &now, replication); }
  BOOLEAN MergeWith(const CLIENTTABLEREC* pcRec, const CLIENTTABLEREC* pcUpdatedRec,
                    BOOLEAN replication = 0) {
    return MergeAndUpdateClientRecordEx(kGuid, pcRec, pcUpdatedRec, replication, &error);
  }

  // The one record the merge wrote back on the ordinary side.
  CLIENTTABLEREC Written() {
    const auto calls = roster_test::Db().CallsTo("DBUpdateClientRecord");
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? CLIENTTABLEREC{} : FromBytes(calls.back().data);
  }

  CLIENTTABLEREC stored;
  CLIENTTABLEREC old;
  CLIENTTABLEREC now;
  DWORD error = kUntouched;
};

}  // namespace merge_test

#endif  // ROSTER_TESTS_MERGE_MERGE_FIXTURE_H_
