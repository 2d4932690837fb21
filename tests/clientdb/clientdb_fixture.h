// The real client database in a fresh console root per test.
#ifndef ROSTER_TESTS_CLIENTDB_CLIENTDB_FIXTURE_H_
#define ROSTER_TESTS_CLIENTDB_CLIENTDB_FIXTURE_H_

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/clientdb.h"
#include "tests/util/testutil.h"

namespace clientdb_test {

class ClientDbTest : public ::testing::Test {
 protected:
  ClientDbTest();

  std::string DatabaseFile() const { return root_->ConfigDir() + "clientdb.db"; }

  // Inserts the record (creating its group, policy = group ID, when there
  // is none); fails the test when that does not work.
  void Insert(const CLIENTTABLEREC& rec);
  // The database takes clients only into groups that exist.
  void EnsureGroup(WORD group);
  void AddGroup(WORD group, WORD policy);
  DWORD Count();

  std::unique_ptr<roster_test::TempConsoleRoot> root_;
  DWORD err_ = 0;
};

// A record with every byte set from the seed and the fields that the store
// derives columns from set to plain values (disconnected, type 0, group 0,
// no flags, a last connection that cannot be converted).
CLIENTTABLEREC Client(const std::string& guid, uint32_t seed = 1);

// The records of a list, as GUIDs, in list order.
std::vector<std::string> Guids(const CLIENTTABLEREC* list, DWORD count);

bool SameBytes(const void* a, const void* b, size_t size);

// A UTF-16 field (of 260 units, maybe unaligned) as UTF-8.
std::string Text(const void* field);

// A packed field by value: the assertion macros bind their arguments by
// reference, which an unaligned field cannot take.
template <typename T>
T Val(T value) {
  return value;
}

}  // namespace clientdb_test

#endif  // ROSTER_TESTS_CLIENTDB_CLIENTDB_FIXTURE_H_
