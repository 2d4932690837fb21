// The list of every group with its client count.
#include <memory>

#include "tests/clientdb/clientdb_fixture.h"

namespace clientdb_test {
namespace {

using GroupListTest = ClientDbTest;

struct FreeGroups {
  void operator()(GROUPLISTENTRY* list) const { DBFreeGroupList(list); }
};

TEST_F(GroupListTest, EveryGroupInOrderWithItsClientCount) {
  AddGroup(7, 2);
  AddGroup(3, 1);
  for (const char* guid : {"{G-1}", "{G-2}", "{G-3}"}) {
    CLIENTTABLEREC rec = Client(guid);
    rec.caInfo.wGroupID = guid[3] == '3' ? 7 : 3;
    Insert(rec);
  }
  GROUPLISTENTRY* list = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(DBGetGroupList(&list, &count, &err_)) << err_;
  std::unique_ptr<GROUPLISTENTRY, FreeGroups> owned(list);
  ASSERT_EQ(count, 3u);
  const WORD ids[] = {0, 3, 7};
  const DWORD clients[] = {0, 2, 1};
  for (DWORD i = 0; i < count; ++i) {
    EXPECT_EQ(Val(list[i].details.wGroupID), ids[i]);
    EXPECT_EQ(Val(list[i].dwClientCount), clients[i]);
  }
  EXPECT_EQ(Text(list[0].details.wszGroupName), "Default");
  EXPECT_EQ(Val(list[2].details.wPolicyID), 2);

  // A foreign pointer or a list given back twice is refused.
  GROUPLISTENTRY foreign{};
  EXPECT_FALSE(DBFreeGroupList(&foreign));
  GROUPLISTENTRY* again = owned.release();
  EXPECT_TRUE(DBFreeGroupList(again));
  EXPECT_FALSE(DBFreeGroupList(again));
  EXPECT_FALSE(DBGetGroupList(nullptr, &count, &err_));
  EXPECT_EQ(err_, kDbErrorInvalidArgument);
}

}  // namespace
}  // namespace clientdb_test
