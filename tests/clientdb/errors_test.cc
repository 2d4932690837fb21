// Arguments refused before the store is touched, and the store's own
// failures as error values.
#ifndef CLIENTDB_CONTRACT_ON_DOUBLE
#include <sqlite3.h>
#endif
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/clientdb/clientdb_fixture.h"

namespace clientdb_test {
namespace {

using ErrorsTest = ClientDbTest;

// Hands the client database calls null pointers and GUIDs that do not fit, and makes the store
// itself impossible to open, expecting a false return and an error code instead of a crash. The
// refusals sit in a table of lambdas of one shape, so that a single loop can run them with and
// without an error pointer; afterwards the one inserted record must still be there. The tests
// behind the #ifndef change the environment, the console's folder or the database file before they
// make their own first database call, because that call is what opens the store.
const std::string kLongGuid(CLIENT_GUID_CB, 'g');  // no room for the terminator

TEST_F(ErrorsTest, NullPointersAndOverlongGuidsAreRefused) {
  CLIENTTABLEREC rec = Client("{g}");
  Insert(rec);
  CLIENTTABLEREC longRec = rec;
  // The fill covers the whole field of 40 bytes, so this record carries a GUID without a
  // terminator, while kLongGuid offers the same 40 characters as a terminated string.
  std::memset(longRec.caInfo.szClientGUID, 'g', CLIENT_GUID_CB);
  const char* lg = kLongGuid.c_str();
  CAINFO ca;
  CLIENTTABLEREC* list = nullptr;
  DWORD count = 0;
  DWORD value = 1;
  // Where a row pairs its bad argument with a good record or key, the refusal can have one reason
  // only. A new row needs the same BOOLEAN(DWORD*) shape to run in the loop below.
  const std::vector<std::pair<const char*, std::function<BOOLEAN(DWORD*)>>> calls = {
      {"count", [&](DWORD* e) { return DBGetClientRecordCount(nullptr, e); }},
      {"insert null", [&](DWORD* e) { return DBInsertClientRecord(nullptr, e); }},
      {"insert long", [&](DWORD* e) { return DBInsertClientRecord(&longRec, e); }},
      {"bulk null", [&](DWORD* e) { return DBInsertClientRecords(nullptr, 1, e); }},
      {"update guid", [&](DWORD* e) { return DBUpdateClientRecord(nullptr, &rec, 0, e); }},
      {"update rec", [&](DWORD* e) { return DBUpdateClientRecord("{g}", nullptr, 0, e); }},
      {"update long", [&](DWORD* e) { return DBUpdateClientRecord(lg, &rec, 0, e); }},
      {"get guid", [&](DWORD* e) { return DBGetClientInfo(nullptr, &ca, e); }},
      {"get out", [&](DWORD* e) { return DBGetOSInfo("{g}", nullptr, e); }},
      {"get long", [&](DWORD* e) { return DBGetAVInfo(lg, &rec.avInfo, e); }},
      {"set in", [&](DWORD* e) { return DBSetClientInfoEx("{g}", nullptr, 0, e); }},
      {"set long", [&](DWORD* e) { return DBSetOSInfo(lg, &rec.osInfo, e); }},
      {"delete", [&](DWORD* e) { return DBDeleteClientRecord(nullptr, e); }},
      {"range list", [&](DWORD* e) { return DBGetClientRecordRange(0, 1, nullptr, &count, e); }},
      {"range count", [&](DWORD* e) { return DBGetClientRecordRange(0, 1, &list, nullptr, e); }},
      {"for value", [&](DWORD* e) { return DBGetClientsFor(1, nullptr, 4, 0, &list, &count, e); }},
      {"for list", [&](DWORD* e) { return DBGetClientsFor(1, &value, 4, 0, nullptr, &count, e); }},
      {"group", [&](DWORD* e) { return DBGetGroupDetails(0, nullptr, e); }},
      {"add group", [&](DWORD* e) { return DBAddGroup(nullptr, e); }},
      {"stats", [&](DWORD* e) { return DBAddOrvStatisticsData(nullptr, e); }},
      {"dashboard", [&](DWORD* e) { return DBGetClientCountForDashbord(nullptr, 24, e); }},
      {"rp get", [&](DWORD* e) { return RpDBGetClientTableRecByGUID(lg, &rec, e); }},
      {"rp add", [&](DWORD* e) { return RpDBAddClientTableRecByGUID(nullptr, e); }},
      {"rp move", [&](DWORD* e) { return RpDBMoveClientTableRecByGUIDs(nullptr, e); }},
      {"rp records", [&](DWORD* e) { return RpDBGetClientRecords(nullptr, &value, e); }},
      {"domain", [&](DWORD* e) { return DBIsClientExistInDomain(nullptr, u"D", e); }},
      {"action", [&](DWORD* e) { return DBSetClientActionInfo(0, 0, e); }},
      {"devices", [&](DWORD* e) { return DBWriteEnumeratedDevicesByComputer(nullptr, e); }},
      {"by column",
       [&](DWORD* e) {
         // Column and value are good here, so the key alone can cause the refusal.
         return DBSetClientDataByColumn(reinterpret_cast<DBARG>(lg),
                                        reinterpret_cast<DBARG>("Status"),
                                        reinterpret_cast<DBARG>(&value), e);
       }},
  };
  for (const auto& [name, call] : calls) {
    // Starts at 0 for each row, so that the code left by the row before cannot pass for this
    // one's.
    DWORD err = 0;
    EXPECT_FALSE(call(&err)) << name;
    EXPECT_EQ(err, kDbErrorInvalidArgument) << name;
    // A null error pointer fails as well, without a crash.
    EXPECT_FALSE(call(nullptr)) << name;
  }
  // The refused inserts and deletes must have left the table as it was, with {g} still readable.
  EXPECT_EQ(Count(), 1u);
  EXPECT_TRUE(DBGetClientInfo("{g}", &ca, &err_));
}

// The limit from the accepting side: 39 characters and the terminator fill the 40 bytes exactly.
TEST_F(ErrorsTest, AGuidOf39CharactersFits) {
  std::string guid(CLIENT_GUID_CB - 1, 'x');
  Insert(Client(guid));
  CAINFO ca;
  EXPECT_TRUE(DBGetClientInfo(guid.c_str(), &ca, &err_)) << err_;
}

#ifndef CLIENTDB_CONTRACT_ON_DOUBLE
// The console's folder and the SQLite file: the library's own, no part of
// the contract that the double keeps.
TEST_F(ErrorsTest, NoConsoleRootGives16) {
  unsetenv("ROSTER_CONSOLE_ROOT");
  DWORD count = 0;
  EXPECT_FALSE(DBGetClientRecordCount(&count, &err_));
  EXPECT_EQ(err_, kDbErrorNoConsole);
}

TEST_F(ErrorsTest, MissingConfigurationFolderGives16) {
  std::filesystem::remove_all(root_->ConfigDir());
  DWORD count = 0;
  EXPECT_FALSE(DBGetClientRecordCount(&count, &err_));
  EXPECT_EQ(err_, kDbErrorNoConsole);
  EXPECT_FALSE(
      std::filesystem::exists(root_->ConfigDir()));  // not created behind the console's back
}

TEST_F(ErrorsTest, AFileThatIsNoDatabaseGives14) {
  CLIENTDB_SQLITE_ONLY();
  // 8192 bytes of 0x5A lack the header that a SQLite file starts with. They must be in place
  // before the first call, which would otherwise create a good database.
  roster_test::WriteFileBytes(DatabaseFile(), std::vector<uint8_t>(8192, 0x5A));
  DWORD count = 0;
  EXPECT_FALSE(DBGetClientRecordCount(&count, &err_));
  EXPECT_EQ(err_, kDbErrorCorrupt);
}

TEST_F(ErrorsTest, FirstUseCreatesTheFileInWalMode) {
  CLIENTDB_SQLITE_ONLY();
  EXPECT_FALSE(roster_test::FileExists(DatabaseFile()));
  EXPECT_EQ(Count(), 0u);
  // Has to end the test on failure: the sqlite3_open below would create an absent file by itself.
  ASSERT_TRUE(roster_test::FileExists(DatabaseFile()));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(DatabaseFile().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // WAL mode is recorded in the file, so this second connection sees what the library set. The
  // text belongs to the statement and must be read before sqlite3_finalize.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}
#endif

}  // namespace
}  // namespace clientdb_test
