// What only the PostgreSQL backend has: its setting, a connection lost
// under it, a connection inherited through fork, its schema's version, its
// change count shared by sessions.
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <thread>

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

// A session of the test's own on the scratch schema, beside the library's.
class RawSession {
 public:
  explicit RawSession(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {}
  ~RawSession() { PQfinish(conn_); }
  RawSession(const RawSession&) = delete;
  RawSession& operator=(const RawSession&) = delete;

  bool Run(const std::string& sql) {
    PGresult* result = PQexec(conn_, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    PQclear(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  }
  // The query's one value as text; "?" when it fails.
  std::string Value(const std::string& sql) {
    PGresult* result = PQexec(conn_, sql.c_str());
    std::string value = "?";
    if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1) {
      value = PQgetvalue(result, 0, 0);
    }
    PQclear(result);
    return value;
  }
  int pid() const { return PQbackendPID(conn_); }
  std::string error() const { return PQerrorMessage(conn_); }

 private:
  PGconn* conn_;
};

class PgBackendTest : public ClientDbTest {
 protected:
  void SetUp() override {
    if (!OnPostgres()) GTEST_SKIP() << "a test of the PostgreSQL backend";
    ClientDbTest::SetUp();
  }
  ~PgBackendTest() override { unsetenv(clientdb::kPgConnInfoVariable); }

  // A console root of its own that names the same server: the next call
  // opens a new session there, as another console process would.
  std::unique_ptr<roster_test::TempConsoleRoot> AnotherRootOnTheServer() {
    auto other = std::make_unique<roster_test::TempConsoleRoot>();
    const std::string line = schema_->conninfo();
    roster_test::WriteFileBytes(other->ConfigDir() + clientdb::kPgConnInfoFileName,
                                std::vector<uint8_t>(line.begin(), line.end()));
    return other;
  }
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
  ASSERT_TRUE(schema_->Exec("UPDATE roster_clientdb_schema SET version = 5"));
  const auto other = AnotherRootOnTheServer();  // a new connection to the same server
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
  const auto other = AnotherRootOnTheServer();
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

// A schema of the second version kept the count in 16 rows that sessions
// shared by process ID modulo 16: the first session of this build keys them
// by session, and the sum goes on from where it was.
TEST_F(PgBackendTest, ASchemaOfTheSecondVersionCountsPerSessionAndKeepsItsSum) {
  Insert(Client("{first}"));
  ASSERT_TRUE(schema_->Exec(
      "DROP TRIGGER clients_changed ON clients; DROP FUNCTION clients_changed(); "
      "DROP TABLE clients_changes; "
      "CREATE TABLE clients_changes (slot int8 PRIMARY KEY, n int8 NOT NULL); "
      "INSERT INTO clients_changes SELECT s, 3 FROM generate_series(0, 15) s; "
      "CREATE FUNCTION clients_changed() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF current_setting('roster.clients_changed', true) IS DISTINCT FROM 'y' THEN "
      "UPDATE clients_changes SET n = n + 1 WHERE slot = pg_backend_pid() % 16; "
      "PERFORM set_config('roster.clients_changed', 'y', true); "
      "END IF; RETURN NULL; END $$; "
      "CREATE TRIGGER clients_changed BEFORE INSERT OR DELETE OR TRUNCATE ON clients "
      "FOR EACH STATEMENT EXECUTE FUNCTION clients_changed(); "
      "UPDATE roster_clientdb_schema SET version = 2; "
      "ALTER TABLE clients DROP COLUMN name_order, DROP COLUMN last_update, DROP COLUMN "
      "new_viruses, DROP COLUMN prev_viruses; CREATE INDEX clients_name ON clients(computer_key, "
      "domain_key)"));
  const auto other = AnotherRootOnTheServer();
  CLIENTTABLEREC* list = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(DBGetClientRecordRange(0, 0, &list, &count, &err_)) << err_;
  EXPECT_EQ(Guids(list, count), std::vector<std::string>{"{first}"});
  DBFreeClientTableRecords(list);
  RawSession look(schema_->conninfo());
  EXPECT_EQ(look.Value("SELECT max(version) FROM roster_clientdb_schema"), "4");
  EXPECT_EQ(look.Value("SELECT sum(n) FROM clients_changes"), "48");
  Insert(Client("{second}"));
  EXPECT_EQ(look.Value("SELECT sum(n) FROM clients_changes"), "49");
  ASSERT_TRUE(DBDeleteClientRecord("{first}", &err_)) << err_;
  ASSERT_TRUE(DBGetClientRecordRange(0, 5, &list, &count, &err_)) << err_;
  EXPECT_EQ(Guids(list, count), std::vector<std::string>{"{second}"});
  DBFreeClientTableRecords(list);
}

// A schema of the third version sorted names by their bytes: the first
// session of this build derives every name's natural key.
TEST_F(PgBackendTest, ASchemaOfTheThirdVersionSortsNamesNaturallyAfterTheUpgrade) {
  for (const char* name : {"PC-10", "pc-9", "PC-2"}) {
    alignas(8) CLIENTTABLEREC rec = Client(std::string("{") + name + "}");
    roster_test::SetName(rec.caInfo.wszComputerName, name);
    rec.avInfo.dwNewVirusCount = name[3] == '9' ? 1 : 0;
    ASSERT_TRUE(DBInsertClientRecord(&rec, &err_)) << err_;
  }
  ASSERT_TRUE(schema_->Exec(
      "ALTER TABLE clients DROP COLUMN name_order, DROP COLUMN last_update, DROP COLUMN "
      "new_viruses, DROP COLUMN prev_viruses; UPDATE roster_clientdb_schema SET version = 3;"
      "CREATE INDEX clients_name ON clients(computer_key, domain_key)"));
  const auto other = AnotherRootOnTheServer();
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

// Sessions that insert or delete clients at once, whatever their process
// IDs, count in rows of their own: none waits for another's open change,
// and neither does the library's.
TEST_F(PgBackendTest, SessionsThatChangeClientsNeverWaitForEachOther) {
  EXPECT_EQ(Count(), 0u);  // the schema is there
  std::vector<std::unique_ptr<RawSession>> holders;
  std::set<int> residues;  // every one of 16 rows a shared count could have
  // One holder per residue; a session whose residue is held already is
  // closed at once, so that the server's connections suffice however its
  // process IDs fall.
  for (int tries = 0; residues.size() < 16 && tries < 2000; ++tries) {
    auto s = std::make_unique<RawSession>(schema_->conninfo());
    ASSERT_NE(s->pid(), 0) << s->error();
    if (!residues.insert(s->pid() % 16).second) continue;
    ASSERT_TRUE(s->Run("SET lock_timeout = 1000; BEGIN; DELETE FROM clients WHERE false"))
        << s->error();
    holders.push_back(std::move(s));
  }
  ASSERT_EQ(residues.size(), 16u);
  Insert(Client("{while-they-hold}"));
  for (auto& s : holders) EXPECT_TRUE(s->Run("COMMIT")) << s->error();
  EXPECT_EQ(Count(), 1u);
}

// Process IDs are reused and sessions come and go: a session that begins
// folds the rows of those that ended into its own, so the rows stay few and
// the sum the positions compare stays what it was.
TEST_F(PgBackendTest, TheCountRowsOfEndedSessionsAreFoldedAndTheSumKept) {
  EXPECT_EQ(Count(), 0u);
  std::vector<int> ended;
  for (int i = 0; i < 5; ++i) {
    RawSession s(schema_->conninfo());
    ASSERT_TRUE(s.Run("DELETE FROM clients WHERE false")) << s.error();
    ended.push_back(s.pid());
  }
  std::string list;
  for (int pid : ended) list += (list.empty() ? "" : ",") + std::to_string(pid);
  RawSession look(schema_->conninfo());
  const std::string sum = look.Value("SELECT sum(n) FROM clients_changes");
  EXPECT_EQ(look.Value("SELECT count(*) FROM clients_changes WHERE pid IN (" + list + ")"), "5");
  // A backend leaves the server's list of sessions shortly after its end.
  for (int i = 0; i < 500; ++i) {
    if (look.Value("SELECT count(*) FROM pg_stat_activity WHERE pid IN (" + list + ")") == "0") {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::thread([] {  // a thread's first call opens a session of its own
    DWORD count = 9;
    DWORD err = 0;
    EXPECT_TRUE(DBGetClientRecordCount(&count, &err)) << err;
  })
      .join();
  EXPECT_EQ(look.Value("SELECT count(*) FROM clients_changes WHERE pid IN (" + list + ")"), "0");
  EXPECT_EQ(look.Value("SELECT sum(n) FROM clients_changes"), sum);
}

QWORD DataVersion() {
  QWORD version = 0;
  DWORD err = 0;
  EXPECT_TRUE(DBGetDataVersion(&version, &err)) << err;
  return version;
}

// A cache keeps figures under the version read before them: the version
// must move when a change becomes visible, whenever its commit reaches the
// log (an asynchronous one reaches it later). Here figures computed while
// another session's delete is open, then that session commits.
TEST_F(PgBackendTest, TheDataVersionMovesWhenAnotherSessionsChangeBecomesVisible) {
  Insert(Client("{going}"));
  RawSession other(schema_->conninfo());
  ASSERT_TRUE(other.Run("SET synchronous_commit = off; BEGIN; DELETE FROM clients"))
      << other.error();
  const QWORD before = DataVersion();
  EXPECT_EQ(Count(), 1u);  // the figures of that version
  ASSERT_TRUE(other.Run("COMMIT")) << other.error();
  EXPECT_EQ(Count(), 0u);
  EXPECT_NE(DataVersion(), before);

  // This session's own bracket: a version read inside it moves at its commit.
  ASSERT_TRUE(DBBeginTransaction(&err_)) << err_;
  Insert(Client("{mine}"));
  const QWORD inside = DataVersion();
  ASSERT_TRUE(DBEndTransaction(1, &err_)) << err_;
  EXPECT_NE(DataVersion(), inside);
}

// Without a commit in between (a read is none) two versions are equal. The
// server is shared with other tests, whose transactions move the version
// too: one quiet moment of a few tries is enough.
TEST_F(PgBackendTest, TheDataVersionStaysWithoutACommit) {
  Insert(Client("{here}"));
  bool same = false;
  for (int i = 0; i < 100 && !same; ++i) {
    const QWORD before = DataVersion();
    EXPECT_EQ(Count(), 1u);
    same = DataVersion() == before;
  }
  EXPECT_TRUE(same);
}

}  // namespace
}  // namespace clientdb_test
