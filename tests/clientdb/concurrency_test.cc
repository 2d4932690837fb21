// Several processes and several threads on one database at once.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "tests/clientdb/clientdb_fixture.h"

namespace clientdb_test {
namespace {

using ConcurrencyTest = ClientDbTest;

std::string GuidOf(const std::string& prefix, int i) { return prefix + std::to_string(i); }

// One writer's work: single inserts, a bulk insert, updates that follow a
// failed insert, column writes. The first failing step's error, else 0.
DWORD Write(const std::string& prefix, int n) {
  DWORD err = 0;
  for (int i = 0; i < n; ++i) {
    CLIENTTABLEREC rec = Client(GuidOf(prefix, i), static_cast<uint32_t>(i));
    if (!DBInsertClientRecord(&rec, &err)) return err;
    if (DBInsertClientRecord(&rec, &err) || err != kDbErrorRecordExists) return 1000 + err;
    rec.caInfo.dwStatus = 0x2;
    if (!DBUpdateClientRecord(rec.caInfo.szClientGUID, &rec, 1, &err)) return err;
    DWORD status = 0x3;
    if (!DBSetClientDataByColumn(reinterpret_cast<DBARG>(rec.caInfo.szClientGUID),
                                 reinterpret_cast<DBARG>("Status"),
                                 reinterpret_cast<DBARG>(&status), &err)) {
      return err;
    }
    CAINFO ca;
    if (!DBGetClientInfo(rec.caInfo.szClientGUID, &ca, &err)) return err;
    if (ca.dwStatus != 0x3) return 2000;
  }
  std::vector<CLIENTTABLEREC> bulk;
  for (int i = 0; i < 20; ++i) bulk.push_back(Client(GuidOf(prefix + "bulk-", i)));
  if (!DBInsertClientRecords(bulk.data(), static_cast<DWORD>(bulk.size()), &err)) return err;
  std::u16string os = roster_test::U("Windows 10");
  if (!DBAddOrvStatisticsData(os.c_str(), &err)) return err;
  return 0;
}

TEST_F(ConcurrencyTest, TwoProcessesWritingAtOnceLoseNothing) {
  // The children create the database between them: the parent has not
  // opened it.
  constexpr int kPerProcess = 150;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      DWORD result = Write("{p" + std::to_string(c) + "-", kPerProcess);
      if (result != 0) std::fprintf(stderr, "child %d: error %u\n", c, result);
      _exit(result == 0 ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(Count(), 2u * (kPerProcess + 20));
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < kPerProcess; ++i) {
      CAINFO ca;
      std::string guid = GuidOf("{p" + std::to_string(c) + "-", i);
      ASSERT_TRUE(DBGetClientInfo(guid.c_str(), &ca, &err_)) << guid << " " << err_;
      EXPECT_EQ(Val(ca.dwStatus), 0x3u);
    }
  }
}

TEST_F(ConcurrencyTest, AChildKeepsItsWritesAfterItsParentLetsGoOfTheDatabase) {
  // The parent's connection is cached when it forks. Unless the child's
  // own connection really holds its locks, the last connection to close
  // once the parent has let go checkpoints and removes the WAL under the
  // child, and the child's next commit goes to a file that is gone.
  Insert(Client("{parent}"));
  int toChild[2];
  int toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DWORD err = 0;
    CLIENTTABLEREC first = Client("{child-a}");
    bool ok = DBInsertClientRecord(&first, &err) != 0;
    char c = 1;
    ok = write(toParent[1], &c, 1) == 1 && read(toChild[0], &c, 1) == 1 && ok;
    CLIENTTABLEREC second = Client("{child-b}");
    ok = DBInsertClientRecord(&second, &err) != 0 && ok;
    _exit(ok ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  {
    roster_test::TempConsoleRoot other;
    EXPECT_EQ(Count(), 0u);  // the parent's connection to the first one closes
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(DatabaseFile().c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "SELECT count(*) FROM clients", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  ASSERT_EQ(write(toChild[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Count(), 3u);
  CAINFO ca;
  EXPECT_TRUE(DBGetClientInfo("{child-b}", &ca, &err_)) << err_;
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

TEST_F(ConcurrencyTest, SeveralThreadsAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 60;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      if (DWORD err = Write("{t" + std::to_string(t) + "-", kPerThread)) {
        std::fprintf(stderr, "thread %d: error %u\n", t, err);
        ++failures;
      }
      // Readers of everyone's clients alongside the writers.
      for (int i = 0; i < 50; ++i) {
        DWORD count = 0;
        DWORD err = 0;
        CLIENTTABLEREC* list = nullptr;
        DWORD connected = 1;
        if (!DBGetClientsFor(kSelectConnectionState, &connected, 4, 0, &list, &count, &err)) {
          ++failures;
        }
        DBFreeClientTableRecords(list);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Count(), static_cast<DWORD>(kThreads * (kPerThread + 20)));
}

}  // namespace
}  // namespace clientdb_test
