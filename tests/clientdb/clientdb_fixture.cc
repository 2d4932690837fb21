/*
 * Sets up a separate database for each test and offers helpers to fill and inspect it. The
 * constructor prepares the console root and, for PostgreSQL, a scratch schema whose connection
 * line goes into the configuration folder before the test body runs. Insert goes through
 * EnsureGroup and AddGroup, so a record's group exists before the record does. Client builds the
 * records, while Guids, Text and SameBytes help compare what comes back.
 */
#include "tests/clientdb/clientdb_fixture.h"

#include <cstdlib>
#include <cstring>

#ifdef CLIENTDB_CONTRACT_ON_DOUBLE
#include "tests/doubles/clientdb_double.h"
#endif

namespace clientdb_test {

ClientDbTest::ClientDbTest() {
  unsetenv("ROSTER_CONFIG_DIR");
  unsetenv("ROSTER_DB_POSTGRES");
  root_ = std::make_unique<roster_test::TempConsoleRoot>();
#ifdef CLIENTDB_CONTRACT_ON_DOUBLE
  // The double's store lives as long as the process: each test starts on
  // a fresh one, as each starts on a fresh database file. Here rather than
  // in SetUp, which fixtures of their own may replace.
  roster_test::Db().Reset();
#endif
  if (!OnPostgres()) return;
  const std::string server = PostgresServer(&skip_);
  if (server.empty()) return;
  schema_ = std::make_unique<ScratchSchema>(server);
  const std::string line = schema_->conninfo() + "\n";
  roster_test::WriteFileBytes(root_->ConfigDir() + "clientdb-postgres.conf",
                              std::vector<uint8_t>(line.begin(), line.end()));
}

void ClientDbTest::SetUp() {
  // GTEST_SKIP returns from its function with an expression, which a constructor can't do, so the
  // reason waits in skip_ until here. A fixture that replaces SetUp has to call this one to keep
  // the skip.
  if (!skip_.empty()) GTEST_SKIP() << skip_;
}

void ClientDbTest::Insert(const CLIENTTABLEREC& rec) {
  EnsureGroup(rec.caInfo.wGroupID);
  DWORD err = 0;
  ASSERT_TRUE(DBInsertClientRecord(&rec, &err)) << err;
}

void ClientDbTest::EnsureGroup(WORD group) {
  GROUPDETAILS details;
  DWORD err = 0;
  // Any failed lookup leads to AddGroup, not only a missing group; a database error then shows up
  // in its assertion.
  if (DBGetGroupDetails(group, &details, &err)) return;
  AddGroup(group, group);
}

void ClientDbTest::AddGroup(WORD group, WORD policy) {
  GROUPDETAILS details;
  std::memset(&details, 0, sizeof(details));
  details.wGroupID = group;
  details.wPolicyID = policy;
  DWORD err = 0;
  ASSERT_TRUE(DBAddGroup(&details, &err)) << err;
}

DWORD ClientDbTest::Count() {
  // Starts at a value no test expects, so a failed call that leaves it alone is not taken for an
  // empty database.
  DWORD count = 0xFFFFFFFF;
  DWORD err = 0;
  EXPECT_TRUE(DBGetClientRecordCount(&count, &err)) << err;
  return count;
}

// The seed also shifts the IP, 0x0A000001 for seed 1, so records with different seeds get
// different addresses.
CLIENTTABLEREC Client(const std::string& guid, uint32_t seed) {
  // Aligned: SetName writes through a WCHAR pointer.
  alignas(8) CLIENTTABLEREC rec =
      roster_test::MakeRecord(guid, "PC-" + guid, 0x0A000000 + seed, seed);
  rec.caInfo.dwClientType = 0;
  rec.caInfo.dwStatus = 0;
  rec.caInfo.wGroupID = 0;
  rec.caInfo.stLastConnection = CLIENTTIME{};
  rec.avInfo.wAVFlags = 0;
  rec.avInfo.dwAVFlagsA = 0;
  roster_test::SetName(rec.caInfo.wszDomainName, "WORKGROUP");
  roster_test::SetName(rec.osInfo.wszOSVersion, "Windows 10");
  return rec;
}

std::vector<std::string> Guids(const CLIENTTABLEREC* list, DWORD count) {
  std::vector<std::string> guids;
  for (DWORD i = 0; i < count; ++i) guids.emplace_back(list[i].caInfo.szClientGUID);
  return guids;
}

std::string Text(const void* field) {
  // The extra zero unit terminates a name that fills its whole field.
  WCHAR copy[CLIENT_NAME_CCH + 1] = {};
  std::memcpy(copy, field, CLIENT_NAME_CCH * sizeof(WCHAR));
  return roster_test::Utf8(copy);
}

bool SameBytes(const void* a, const void* b, size_t size) { return std::memcmp(a, b, size) == 0; }

}  // namespace clientdb_test
