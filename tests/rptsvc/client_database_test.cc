// How the report service reaches the client database library, from a
// process that neither links it nor exports stand-ins for it: opened by its
// name when a count runs, and the errors when it cannot be.
#include "console/rptsvc/client_database.h"

#include <gtest/gtest.h>

#include "platform/port.h"
#include "tests/util/testutil.h"

namespace rptsvc {
namespace {

TEST(ClientDatabaseTest, OpensTheLibraryByNameOrSaysWhyNot) {
  struct Case {
    const char* soname;
    DWORD error;
  };
  const Case cases[] = {
      {ROSTER_CLIENTDB_SONAME, 0},
      {"libroster-no-such-clientdb.so.0", port::kErrorModNotFound},
      {PLATFORM_SONAME, port::kErrorProcNotFound},  // loads, but has no such call
  };
  for (const Case& c : cases) {
    const ClientDatabase db(c.soname);
    EXPECT_EQ(db.error(), c.error) << c.soname;
    EXPECT_EQ(db.getClientRecordRange != nullptr, c.error == 0) << c.soname;
    EXPECT_EQ(db.freeClientTableRecords != nullptr, c.error == 0) << c.soname;
  }
}

TEST(ClientDatabaseTest, TheOpenedLibraryAnswers) {
  roster_test::TempConsoleRoot root;
  const ClientDatabase db;
  ASSERT_EQ(db.error(), 0u);
  CLIENTTABLEREC* records = nullptr;
  DWORD count = 7;
  DWORD error = 0;
  ASSERT_EQ(db.getClientRecordRange(0, 0xFFFFFFFFu, &records, &count, &error), 1) << error;
  EXPECT_EQ(count, 0u);  // a new console has no clients
  if (records != nullptr) db.freeClientTableRecords(records);
}

}  // namespace
}  // namespace rptsvc
