// The seeding program puts groups and clients into the console's database.
#include <cstdlib>
#include <string>

#include "tests/clientdb/clientdb_fixture.h"

namespace clientdb_test {
namespace {

using SeedTest = ClientDbTest;

int RunSeed(const std::string& arguments) {
  std::string command = std::string(CLIENTDB_SEED_PATH) + " " + arguments + " > /dev/null 2>&1";
  return std::system(command.c_str());
}

TEST_F(SeedTest, CreatesGroupsAndClientsInTheConsoleRoot) {
  ASSERT_EQ(RunSeed("-n 12 -g 2"), 0);
  EXPECT_EQ(Count(), 12u);
  GROUPDETAILS group;
  ASSERT_TRUE(DBGetGroupDetails(2, &group, &err_)) << err_;
  EXPECT_EQ(Val(group.wPolicyID), 2);
  WORD id = 2;
  CLIENTTABLEREC* list = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(DBGetClientsFor(kSelectGroup, &id, 2, 0, &list, &count, &err_)) << err_;
  EXPECT_EQ(count, 4u);  // clients 2, 5, 8, 11
  DBFreeClientTableRecords(list);
  DWORD type = CT_CONSOLE_SERVER;
  ASSERT_TRUE(DBGetClientsFor(kSelectClientType, &type, 4, 0, &list, &count, &err_)) << err_;
  EXPECT_EQ(count, 1u);
  DBFreeClientTableRecords(list);

  // The same GUIDs again fail and add nothing; another prefix adds.
  EXPECT_NE(RunSeed("-n 3 -g 2"), 0);
  EXPECT_EQ(Count(), 12u);
  ASSERT_EQ(RunSeed("-n 3 -g 2 -p {other-"), 0);
  EXPECT_EQ(Count(), 15u);
}

}  // namespace
}  // namespace clientdb_test
