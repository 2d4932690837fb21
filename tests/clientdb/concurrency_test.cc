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
  CLIENTDB_SQLITE_ONLY();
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

// A report merged as roster merges one: in a bracket, the stored record is
// read whole (in a bracket of its own inside, ended without commit as
// roster's record read ends it), the report's fields replace the client's
// own, and the console's fields (its group, its pending offline tasks) stay
// as stored. Each report counts one more detection. 0, or the failing
// step's error.
DWORD MergeReport(const char* guid, DWORD status) {
  DWORD err = 0;
  if (!DBBeginTransaction(&err)) return err;
  CLIENTTABLEREC rec;
  bool ok = DBBeginTransaction(&err) && DBGetClientInfo(guid, &rec.caInfo, &err) &&
            DBGetOSInfo(guid, &rec.osInfo, &err) && DBGetAVInfo(guid, &rec.avInfo, &err);
  DWORD readEnd = 0;
  if (!DBEndTransaction(0, &readEnd) && ok) return readEnd;
  if (ok) {
    CLIENTTABLEREC report = Client(guid, status);
    report.caInfo.dwStatus = status;
    report.caInfo.wGroupID = rec.caInfo.wGroupID;
    report.caInfo.dwfOfflineTask = rec.caInfo.dwfOfflineTask;
    report.avInfo.dwNewVirusCount = rec.avInfo.dwNewVirusCount + 1;
    ok = DBUpdateClientRecord(guid, &report, (status & 0xC) != 0, &err);
  }
  DWORD endErr = 0;
  if (!DBEndTransaction(ok ? 1 : 0, &endErr) && ok) return endErr;
  return ok ? 0 : err;
}

TEST_F(ConcurrencyTest, TheConsolesChangesSurviveReportsMergedByTwoProcesses) {
  constexpr int kClients = 4;
  constexpr int kReportsPerProcess = 50;
  constexpr WORD kMovedTo = 7;
  constexpr QWORD kRaisedTask = 0x20;
  EnsureGroup(kMovedTo);
  std::vector<std::string> guids;
  for (int i = 0; i < kClients; ++i) {
    guids.push_back("{merged-" + std::to_string(i) + "}");
    CLIENTTABLEREC rec = Client(guids.back());
    rec.avInfo.dwNewVirusCount = 0;
    Insert(rec);
  }
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int r = 0; r < kReportsPerProcess; ++r) {
        for (const std::string& guid : guids) {
          if (DWORD err = MergeReport(guid.c_str(), r % 2 == 0 ? 0x2 : 0x6)) {
            std::fprintf(stderr, "reporter %d: error %u\n", c, err);
            _exit(1);
          }
        }
      }
      _exit(0);
    }
    children.push_back(child);
  }
  // The console moves the clients and raises a task while the reports go on.
  pid_t console = fork();
  ASSERT_GE(console, 0);
  if (console == 0) {
    DWORD err = 0;
    bool ok = true;
    for (const std::string& guid : guids) {
      usleep(20000);
      WORD group = kMovedTo;
      QWORD task = kRaisedTask;
      ok = ok &&
           DBSetClientDataByColumn(reinterpret_cast<DBARG>(guid.c_str()),
                                   reinterpret_cast<DBARG>("GroupID"),
                                   reinterpret_cast<DBARG>(&group), &err) &&
           DBSetClientDataByColumn(reinterpret_cast<DBARG>(guid.c_str()),
                                   reinterpret_cast<DBARG>("OfflineTask"),
                                   reinterpret_cast<DBARG>(&task), &err);
    }
    if (!ok) std::fprintf(stderr, "console: error %u\n", err);
    _exit(ok ? 0 : 1);
  }
  children.push_back(console);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  for (const std::string& guid : guids) {
    CAINFO ca;
    AVINFO av;
    ASSERT_TRUE(DBGetClientInfo(guid.c_str(), &ca, &err_)) << err_;
    ASSERT_TRUE(DBGetAVInfo(guid.c_str(), &av, &err_)) << err_;
    EXPECT_EQ(Val(ca.wGroupID), kMovedTo) << guid;
    EXPECT_EQ(Val(ca.dwfOfflineTask), kRaisedTask) << guid;
    EXPECT_EQ(Val(av.dwNewVirusCount), 2u * kReportsPerProcess) << guid;  // no report lost
  }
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
