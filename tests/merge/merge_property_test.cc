// Random triples against the independent model: every byte of the merged
// record, the write flag, the statistics calls and the merge's own lines.
#include <random>

#include <gtest/gtest.h>

#include "tests/merge/merge_fixture.h"
#include "tests/merge/record_model.h"

namespace merge_test {
namespace {

using roster_test::Db;

// First differing byte, or -1.
long FirstDifference(const CLIENTTABLEREC& a, const CLIENTTABLEREC& b) {
  const auto* pa = reinterpret_cast<const uint8_t*>(&a);
  const auto* pb = reinterpret_cast<const uint8_t*>(&b);
  for (size_t i = 0; i < sizeof(a); ++i) {
    if (pa[i] != pb[i]) return static_cast<long>(i);
  }
  return -1;
}

TEST(MergeModelTest, LayoutCoversEveryByteOnce) {
  std::vector<int> owners(sizeof(CLIENTTABLEREC), 0);
  for (const merge_model::Range& r : merge_model::Layout()) {
    for (size_t i = r.offset; i < r.offset + r.width; ++i) ++owners.at(i);
  }
  for (size_t i = 0; i < owners.size(); ++i) ASSERT_EQ(owners[i], 1) << "byte " << i;
}

TEST(MergePropertyTest, EveryMergedByteComesFromTheReportOnlyWhereTheReportsDiffer) {
  constexpr int kTriples = 2000;
  std::mt19937_64 rng(20240611);
  size_t truncations = 0, osChanges = 0, statistics = 0;
  for (int i = 0; i < kTriples; ++i) {
    SCOPED_TRACE(testing::Message() << "triple " << i);
    const merge_model::Triple t = merge_model::RandomTriple(rng, kGuid);
    Db().Reset();
    // The database takes a client only into a group that exists: the
    // reports' groups are there too. The fetch puts the group's policy into
    // the record: let the stored group's be the stored one.
    Db().PutGroup(t.old.caInfo.wGroupID, 0);
    Db().PutGroup(t.now.caInfo.wGroupID, 0);
    Db().PutGroup(t.stored.caInfo.wGroupID, t.stored.caInfo.wPolicyID);
    Db().PutClient(t.stored);
    Db().ClearCalls();
    roster_test::Traces::Clear();

    DWORD error = kUntouched;
    ASSERT_EQ(MergeAndUpdateClientRecordEx(kGuid, &t.old, &t.now, 0, &error), 1);

    const merge_model::Expected e = merge_model::Merge(t.stored, t.old, t.now);
    const auto update = Db().CallsTo("DBUpdateClientRecord");
    ASSERT_EQ(update.size(), 1u);
    const CLIENTTABLEREC written = FromBytes(update[0].data);
    ASSERT_EQ(FirstDifference(written, e.record), -1);
    EXPECT_EQ(update[0].flag, (merge_model::Status(e.record) & 0xC) != 0);

    std::vector<std::u16string> expectedStatistics;
    if (e.statistics || e.osChanged) expectedStatistics.push_back(merge_model::OSVersion(e.record));
    if (e.osChanged) expectedStatistics.push_back(merge_model::OSVersion(t.old));
    EXPECT_EQ(Db().Statistics(), expectedStatistics);
    ASSERT_EQ(MergeLines(), e.lines);
    EXPECT_EQ(error, kUntouched);

    for (const std::string& line : e.lines) {
      truncations += line.find("StringCchCopy failed") != std::string::npos;
    }
    osChanges += e.osChanged;
    statistics += e.statistics;
  }
  // Both branches of the flags and the long strings were exercised.
  EXPECT_GT(truncations, 100u);
  EXPECT_GT(osChanges, 500u);
  EXPECT_LT(osChanges, 1800u);
  EXPECT_GT(statistics, 100u);
}

}  // namespace
}  // namespace merge_test
