// Several processes and several threads on one database at once.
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

TEST_F(ConcurrencyTest, AChildOfAProcessWithTheDatabaseOpenWorksBesideIt) {
  // The parent's connection is cached when it forks; the child must not
  // use it, and the parent's must still work afterwards.
  Insert(Client("{parent}"));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DWORD result = Write("{child-", 20);
    CAINFO ca;
    DWORD err = 0;
    if (result == 0 && !DBGetClientInfo("{parent}", &ca, &err)) result = err;
    if (result != 0) std::fprintf(stderr, "child: error %u\n", result);
    _exit(result == 0 ? 0 : 1);
  }
  DWORD result = Write("{parent-", 20);
  EXPECT_EQ(result, 0u);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  CAINFO ca;
  EXPECT_TRUE(DBGetClientInfo("{child-19", &ca, &err_)) << err_;
  EXPECT_EQ(Count(), 1u + 2 * (20 + 20));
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
