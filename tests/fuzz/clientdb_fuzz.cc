// Arbitrary database files and arbitrary rows under the client database
// library. The first byte picks the form of the input:
//   even: the rest is a list of patches (2-byte offset, 1-byte length, bytes)
//         applied to a small database of ours, which is then put in place by
//         rename, as a restore by copy would;
//   odd:  the rest feeds rows written behind the library's back into a fresh
//         database of ours: each row takes a table byte, then columns of a
//         type byte and a value (integer, text or blob of a given length).
// Then every reading call and a few writing ones run. Besides the
// sanitizers, it checks that each call answers 1, or 0 with an error value
// the library documents, and that a list handed out holds what its count
// says and is given back.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "outside/clientdb.h"

namespace {

std::string g_root;
std::string g_database;
std::vector<uint8_t> g_image;  // a database of ours, as bytes

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "clientdb_fuzz: %s\n", what);
    std::abort();
  }
}

// The documented error values (console/clientdb/README.md), and the
// refusals that keep records consistent (30 to 34).
bool Documented(DWORD error) {
  return (error >= 10 && error <= 20) || (error >= 30 && error <= 34) || error == 40 || error == 41;
}

void Answer(BOOLEAN ok, DWORD error, const char* call) {
  if (!ok && !Documented(error)) {
    std::fprintf(stderr, "clientdb_fuzz: %s failed with %u\n", call, error);
    std::abort();
  }
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void RemoveDatabase() {
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((g_database + suffix).c_str());
}

// Puts the bytes in place the way a restore by copy and rename does.
void PutInPlace(const std::vector<uint8_t>& bytes) {
  const std::string next = g_root + "next.db";
  {
    std::ofstream out(next, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  for (const char* suffix : {"-wal", "-shm"}) std::remove((g_database + suffix).c_str());
  Check(std::rename(next.c_str(), g_database.c_str()) == 0, "rename failed");
}

CLIENTTABLEREC Record(const char* guid, uint8_t seed) {
  CLIENTTABLEREC rec;
  std::memset(static_cast<void*>(&rec), seed, sizeof(rec));
  std::memset(rec.caInfo.szClientGUID, 0, sizeof(rec.caInfo.szClientGUID));
  std::strcpy(rec.caInfo.szClientGUID, guid);
  rec.caInfo.wGroupID = 0;
  return rec;
}

const char* const kGuids[] = {"{a}", "{b}", "{c}"};

void MakeImage() {
  RemoveDatabase();
  DWORD error = 0;
  for (size_t i = 0; i < 3; ++i) {
    CLIENTTABLEREC rec = Record(kGuids[i], static_cast<uint8_t>(i + 1));
    Check(DBInsertClientRecord(&rec, &error), "seeding failed");
    Check(RpDBAddClientTableRecByGUID(&rec, &error), "seeding failed");
  }
  const std::u16string os(reinterpret_cast<const char16_t*>(u"\x0101\x0101"));
  DBAddOrvStatisticsData(os.c_str(), &error);
  const std::u16string copy = std::u16string(g_root.begin(), g_root.end()) + u"image.db";
  Check(DBBackupDatabase(copy.c_str(), &error), "backup failed");
  g_image = ReadAll(g_root + "image.db");
  Check(!g_image.empty(), "empty image");
}

// Raw SQLite on the live file, as another program that damages rows would.
void WriteRows(const uint8_t* data, size_t size) {
  static constexpr char kClients[] =
      "INSERT OR REPLACE INTO clients VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,"
      "?16,?17)";
  static const char* const kInserts[] = {
      kClients,
      "INSERT OR REPLACE INTO rp_clients VALUES(?1,?2)",
      "INSERT OR REPLACE INTO groups VALUES(?1,?2,?3)",
      "INSERT OR REPLACE INTO os_stats VALUES(?1,?2,?3,?4,?5,?6)",
      "INSERT OR REPLACE INTO devices VALUES(?1,?2,?3,?4)",
      "INSERT OR REPLACE INTO actions VALUES(?1,?2,?3,?4,?5)",
  };
  static constexpr int kColumns[] = {17, 2, 3, 6, 4, 5};
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(g_database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return;
  }
  sqlite3_exec(db, "PRAGMA foreign_keys = OFF", nullptr, nullptr, nullptr);
  size_t at = 0;
  while (at < size) {
    const int table = data[at++] % 6;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, kInserts[table], -1, &stmt, nullptr) != SQLITE_OK) break;
    for (int column = 1; column <= kColumns[table] && at < size; ++column) {
      const uint8_t type = data[at++];
      const size_t length = at < size ? data[at++] % 64u : 0;
      const size_t take = length < size - at ? length : size - at;
      switch (type % 4) {
        case 0: {
          int64_t value = 0;
          std::memcpy(&value, data + at, take < 8 ? take : 8);
          sqlite3_bind_int64(stmt, column, value);
          break;
        }
        case 1:
          sqlite3_bind_text(stmt, column, reinterpret_cast<const char*>(data + at),
                            static_cast<int>(take), SQLITE_TRANSIENT);
          break;
        case 2:
          // A blob of one of the sizes the library reads, filled from the input.
          if (type & 0x80) {
            static constexpr size_t kSizes[] = {3342, 1928, 720, 5990, 1072, 1827};
            std::vector<uint8_t> blob(kSizes[(type >> 2) % 6], take ? data[at] : 0);
            sqlite3_bind_blob(stmt, column, blob.data(), static_cast<int>(blob.size()),
                              SQLITE_TRANSIENT);
          } else {
            sqlite3_bind_blob(stmt, column, data + at, static_cast<int>(take), SQLITE_TRANSIENT);
          }
          break;
        default:
          sqlite3_bind_null(stmt, column);
      }
      at += take;
    }
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
}

void Calls() {
  DWORD error = 0;
  DWORD count = 0;
  Answer(DBGetClientRecordCount(&count, &error), error, "DBGetClientRecordCount");
  CLIENTTABLEREC* list = nullptr;
  BOOLEAN ok = DBGetClientRecordRange(0, 0xFFFFFFFF, &list, &count, &error);
  Answer(ok, error, "DBGetClientRecordRange");
  Check(ok || (list == nullptr && count == 0), "a failed range handed out a list");
  for (DWORD i = 0; i < count; ++i) {
    volatile uint8_t last = reinterpret_cast<const uint8_t*>(&list[i])[sizeof(CLIENTTABLEREC) - 1];
    (void)last;
  }
  Check(DBFreeClientTableRecords(list), "a list was not given back");
  const DWORD selectors[][2] = {{1, 1}, {1, 2}, {2, 1}, {9, 0x441}};
  for (const auto& s : selectors) {
    ok = DBGetClientsFor(s[0], &s[1], 4, 1, &list, &count, &error);
    Answer(ok, error, "DBGetClientsFor");
    Check(DBFreeClientTableRecords(list), "a selection was not given back");
  }
  WORD group = 0;
  ok = DBGetClientsFor(3, &group, 2, 0, &list, &count, &error);
  Answer(ok, error, "DBGetClientsFor group");
  DBFreeClientTableRecords(list);
  void* stats = nullptr;
  ok = DBGetOrvStatisticsData(&stats, &error);
  Answer(ok, error, "DBGetOrvStatisticsData");
  if (ok) Check(DBFreeOrvStatisticsData(stats, 0, &error), "statistics not given back");
  DWORD counts[kDashboardCountCount] = {};
  Answer(DBGetClientCountForDashbord(counts, 24, &error), error, "dashboard");
  Answer(DBIsClientExistInDomain(u"PC", u"WORKGROUP", &error), error, "domain");
  GROUPDETAILS details;
  Answer(DBGetGroupDetails(0, &details, &error), error, "DBGetGroupDetails");
  RPCLIENTRECORDS records;
  std::memset(&records, 0, sizeof(records));
  RPCLIENTRECORDSPARAM param;
  std::memset(&param, 0, sizeof(param));
  ok = RpDBGetClientRecords(&records, &param, &error);
  Answer(ok, error, "RpDBGetClientRecords");
  if (ok) DBFreeClientTableRecords(records.pRecords);
  for (const char* guid : kGuids) {
    CLIENTTABLEREC rec;
    Answer(DBGetClientInfo(guid, &rec.caInfo, &error), error, "DBGetClientInfo");
    Answer(DBGetOSInfo(guid, &rec.osInfo, &error), error, "DBGetOSInfo");
    Answer(DBGetAVInfo(guid, &rec.avInfo, &error), error, "DBGetAVInfo");
    Answer(RpDBGetClientTableRecByGUID(guid, &rec, &error), error, "RpDBGetClientTableRecByGUID");
    DWORD status = 0x2;
    Answer(DBSetClientDataByColumn(reinterpret_cast<DBARG>(guid), reinterpret_cast<DBARG>("Status"),
                                   reinterpret_cast<DBARG>(&status), &error),
           error, "DBSetClientDataByColumn");
    CLIENTTABLEREC fresh = Record(guid, 9);
    Answer(DBUpdateClientRecord(guid, &fresh, 0, &error), error, "DBUpdateClientRecord");
  }
  Answer(DBDeleteClientRecord(kGuids[0], &error), error, "DBDeleteClientRecord");
  Answer(RpDBRemoveDuplicateClients(&error), error, "RpDBRemoveDuplicateClients");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/roster-clientdb-fuzz-XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  g_root = std::string(dir) + "/";
  mkdir((g_root + "config").c_str(), 0700);
  setenv("ROSTER_CONSOLE_ROOT", g_root.c_str(), 1);
  unsetenv("ROSTER_CONFIG_DIR");
  // Durability is not what is tested here.
  setenv("ROSTER_DB_DURABILITY", "normal", 1);
  g_database = g_root + "config/clientdb.db";
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
  });
  MakeImage();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 1) == 0) {
    std::vector<uint8_t> file = g_image;
    for (size_t at = 1; at + 3 <= size;) {
      const size_t offset = (data[at] | data[at + 1] << 8) % (file.size() + 1);
      const size_t length = data[at + 2];
      at += 3;
      for (size_t k = 0; k < length && at < size; ++k, ++at) {
        if (offset + k < file.size()) file[offset + k] = data[at];
      }
    }
    // Some inputs cut the file short.
    if (data[0] & 2) file.resize(file.size() - (data[size - 1] % file.size()));
    PutInPlace(file);
  } else {
    PutInPlace(g_image);
    WriteRows(data + 1, size - 1);
  }
  Calls();
  return 0;
}
