// What only the PostgreSQL backend has: its setting, a connection lost
// under it, a connection inherited through fork, its schema's version.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "console/clientdb/pg_config.h"
#include "roster/last_failure.h"
#include "tests/clientdb/clientdb_fixture.h"
#include "tests/doubles/trace_capture.h"

namespace clientdb_test {
namespace {

TEST(PgConfigTest, APasswordIsNeverShown) {
  const struct {
    const char* conninfo;
    const char* shown;
  } cases[] = {
      {"host=db.example user=console password=s3cret dbname=roster",
       "user='console' password=**** dbname='roster' host='db.example'"},
      {"postgresql://console:s3cret@db.example:5433/roster",
       "user='console' password=**** dbname='roster' host='db.example' port='5433'"},
      {"host='/tmp/a b' password='it\\'s'", "password=**** host='/tmp/a b'"},
      {"password=", "password=****"},
      {"host=x password=s3cret 'unclosed", "(a connection string that does not parse)"},
  };
  for (const auto& c : cases) {
    const std::string shown = clientdb::MaskConnInfo(c.conninfo);
    EXPECT_EQ(shown, c.shown) << c.conninfo;
    EXPECT_EQ(shown.find("s3cret"), std::string::npos);
  }
}

TEST(PgConfigTest, AServerMessageIsShownOnOneLineWithoutThePassword) {
  const struct {
    const char* message;
    const char* conninfo;
    const char* shown;
  } cases[] = {
      {"connection to server on socket \"/x/.s.PGSQL.5432\" failed: No such file or directory\n"
       "\tIs the server running locally and accepting connections on that socket?\n",
       "host=/x",
       "connection to server on socket \"/x/.s.PGSQL.5432\" failed: No such file or "
       "directory; Is the server running locally and accepting connections on that socket?"},
      {"FATAL:  password authentication failed for user \"s3cret\"\n",
       "user=s3cret password=s3cret", "FATAL:  password authentication failed for user \"****\""},
      {"could not translate host name \"db1\" to address\n", "host=db1 'unclosed",
       "could not translate host name \"db1\" to address"},
      {nullptr, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clientdb::MaskServerMessage(c.message, c.conninfo), c.shown) << c.conninfo;
  }
}

class PgBackendTest : public ClientDbTest {
 protected:
  void SetUp() override {
    if (!OnPostgres()) GTEST_SKIP() << "a test of the PostgreSQL backend";
    ClientDbTest::SetUp();
  }
  ~PgBackendTest() override { unsetenv(clientdb::kPgConnInfoVariable); }
};

TEST_F(PgBackendTest, TheEnvironmentWinsOverTheConfigurationFile) {
  Insert(Client("{on-server}"));
  // A server that cannot be reached, named by the environment.
  setenv(clientdb::kPgConnInfoVariable, "host=/nonexistent/socket connect_timeout=2", 1);
  DWORD count = 0;
  EXPECT_FALSE(DBGetClientRecordCount(&count, &err_));
  EXPECT_EQ(err_, kDbErrorNoConsole);
  setenv(clientdb::kPgConnInfoVariable, schema_->conninfo().c_str(), 1);
  EXPECT_EQ(Count(), 1u);
  unsetenv(clientdb::kPgConnInfoVariable);
  EXPECT_EQ(Count(), 1u);  // the file names the same server
}

TEST_F(PgBackendTest, AServerThatRefusesTheConnectionSaysWhy) {
  setenv(clientdb::kPgConnInfoVariable, (schema_->conninfo() + " dbname=roster_no_such_db").c_str(),
         1);
  roster_test::Traces::Clear();
  RosterClearLastFailure();
  DWORD count = 0;
  EXPECT_FALSE(DBGetClientRecordCount(&count, &err_));
  EXPECT_EQ(err_, kDbErrorNoConsole);
  const std::string why = "database \"roster_no_such_db\" does not exist";
  ROSTERFAILURE f;
  ASSERT_TRUE(RosterGetLastFailure(&f));
  EXPECT_EQ(f.dwDbError, kDbErrorNoConsole);
  EXPECT_NE(std::string(f.szDbDetail).find(why), std::string::npos) << f.szDbDetail;
  bool traced = false;
  for (const std::string& line : roster_test::Traces::Texts(1)) {
    traced = traced || (line.find("Cannot open the client database on the server") == 0 &&
                        line.find(": error 16: ") != std::string::npos &&
                        line.find(why) != std::string::npos);
  }
  EXPECT_TRUE(traced);
}

TEST_F(PgBackendTest, ALostConnectionIsOpenedAgainAndTheCallRetried) {
  Insert(Client("{a}"));
  ASSERT_TRUE(schema_->DropLibrarySessions());
  EXPECT_EQ(Count(), 1u);
  Insert(Client("{b}"));
  EXPECT_EQ(Count(), 2u);
}

TEST_F(PgBackendTest, ABracketLostWithItsConnectionKeepsNothing) {
  ASSERT_TRUE(DBBeginTransaction(&err_)) << err_;
  Insert(Client("{in-bracket}"));
  ASSERT_TRUE(schema_->DropLibrarySessions());
  CAINFO ca;
  EXPECT_FALSE(DBGetClientInfo("{in-bracket}", &ca, &err_));
  EXPECT_EQ(err_, kDbErrorIo);
  EXPECT_FALSE(DBGetClientInfo("{in-bracket}", &ca, &err_));
  EXPECT_EQ(err_, kDbErrorRolledBack);
  EXPECT_FALSE(DBEndTransaction(1, &err_));
  EXPECT_EQ(err_, kDbErrorRolledBack);
  EXPECT_EQ(Count(), 0u);  // a new connection, and nothing of the bracket
}

TEST_F(PgBackendTest, AForkedChildNeverUsesItsParentsConnection) {
  // The parent's bracket holds uncommitted work on its connection when it
  // forks. The child works on a connection of its own (so it does not see
  // that work) and, exiting, must not end the parent's session (which
  // would lose the bracket).
  ASSERT_TRUE(DBBeginTransaction(&err_)) << err_;
  Insert(Client("{parent}"));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DWORD err = 0;
    DWORD count = 99;
    const bool ok = DBGetClientRecordCount(&count, &err) != 0 && count == 0;
    std::exit(ok ? 0 : 1);  // runs the thread's destructors
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(DBEndTransaction(1, &err_)) << err_;
  EXPECT_EQ(Count(), 1u);
}

TEST_F(PgBackendTest, ASchemaOfALaterVersionGives19) {
  EXPECT_EQ(Count(), 0u);
  ASSERT_TRUE(schema_->Exec("UPDATE roster_clientdb_schema SET version = 4"));
  roster_test::TempConsoleRoot other;  // a new connection to the same server
  const std::string line = schema_->conninfo();
  roster_test::WriteFileBytes(other.ConfigDir() + clientdb::kPgConnInfoFileName,
                              std::vector<uint8_t>(line.begin(), line.end()));
  DWORD count = 0;
  EXPECT_FALSE(DBGetClientRecordCount(&count, &err_));
  EXPECT_EQ(err_, kDbErrorSchema);
}

// A schema of the first version had no change count: the first session of
// this build adds it, and ranges then follow what is there.
TEST_F(PgBackendTest, ASchemaOfTheFirstVersionGetsItsChangeCount) {
  CLIENTTABLEREC rec = Client("{first}");
  ASSERT_TRUE(DBInsertClientRecord(&rec, &err_)) << err_;
  ASSERT_TRUE(
      schema_->Exec("DROP TRIGGER clients_changed ON clients; DROP FUNCTION clients_changed(); "
                    "DROP TABLE clients_changes; UPDATE roster_clientdb_schema SET version = 1;"
                    "ALTER TABLE clients DROP COLUMN name_order, DROP COLUMN last_update,"
                    " DROP COLUMN new_viruses, DROP COLUMN prev_viruses"));
  roster_test::TempConsoleRoot other;
  const std::string line = schema_->conninfo();
  roster_test::WriteFileBytes(other.ConfigDir() + clientdb::kPgConnInfoFileName,
                              std::vector<uint8_t>(line.begin(), line.end()));
  CLIENTTABLEREC* list = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(DBGetClientRecordRange(0, 0, &list, &count, &err_)) << err_;
  EXPECT_EQ(Guids(list, count), std::vector<std::string>{"{first}"});
  DBFreeClientTableRecords(list);
  rec = Client("{second}");
  ASSERT_TRUE(DBInsertClientRecord(&rec, &err_)) << err_;
  ASSERT_TRUE(DBDeleteClientRecord("{first}", &err_)) << err_;
  ASSERT_TRUE(DBGetClientRecordRange(1, 1, &list, &count, &err_)) << err_;
  EXPECT_EQ(count, 0u);
  ASSERT_TRUE(DBGetClientRecordRange(0, 5, &list, &count, &err_)) << err_;
  EXPECT_EQ(Guids(list, count), std::vector<std::string>{"{second}"});
  DBFreeClientTableRecords(list);
}

// A schema of the second version sorted names by their bytes: the first
// session of this build derives every name's natural key.
TEST_F(PgBackendTest, ASchemaOfTheSecondVersionSortsNamesNaturallyAfterTheUpgrade) {
  for (const char* name : {"PC-10", "pc-9", "PC-2"}) {
    alignas(8) CLIENTTABLEREC rec = Client(std::string("{") + name + "}");
    roster_test::SetName(rec.caInfo.wszComputerName, name);
    rec.avInfo.dwNewVirusCount = name[3] == '9' ? 1 : 0;
    ASSERT_TRUE(DBInsertClientRecord(&rec, &err_)) << err_;
  }
  ASSERT_TRUE(schema_->Exec(
      "ALTER TABLE clients DROP COLUMN name_order, DROP COLUMN last_update, DROP COLUMN "
      "new_viruses, DROP COLUMN prev_viruses; UPDATE roster_clientdb_schema SET version = 2;"
      "CREATE INDEX clients_name ON clients(computer_key, domain_key)"));
  roster_test::TempConsoleRoot other;
  const std::string line = schema_->conninfo();
  roster_test::WriteFileBytes(other.ConfigDir() + clientdb::kPgConnInfoFileName,
                              std::vector<uint8_t>(line.begin(), line.end()));
  CLIENTQUERY q{};
  q.dwSort = CLIENTQUERY_SORT_NAME;
  q.dwLimit = 10;
  CLIENTTABLEREC* list = nullptr;
  DWORD count = 0;
  DWORD total = 0;
  ASSERT_TRUE(DBQueryClientRecords(&q, &list, &count, &total, &err_)) << err_;
  EXPECT_EQ(Guids(list, count), (std::vector<std::string>{"{PC-2}", "{pc-9}", "{PC-10}"}));
  DBFreeClientTableRecords(list);
  q.dwFilters = CLIENTQUERY_NEW_DETECTIONS;
  ASSERT_TRUE(DBQueryClientRecords(&q, &list, &count, &total, &err_)) << err_;
  EXPECT_EQ(Guids(list, count), std::vector<std::string>{"{pc-9}"});
  DBFreeClientTableRecords(list);
}

}  // namespace
}  // namespace clientdb_test
