// The caller's transaction bracket, and the refusal of a record filed under
// a key that is not its own GUID.
#include <cstring>
#include <functional>
#include <thread>

#include "tests/clientdb/clientdb_fixture.h"

namespace clientdb_test {
namespace {

class TransactionTest : public ClientDbTest {
 protected:
  bool Begin() { return DBBeginTransaction(&err_) != 0; }
  bool End(bool commit) { return DBEndTransaction(commit ? 1 : 0, &err_) != 0; }
  bool Has(const char* guid) {
    CAINFO ca;
    DWORD err = 0;
    return DBGetClientInfo(guid, &ca, &err) != 0;
  }
};

TEST_F(TransactionTest, TheOutermostEndDecidesAndInnerLevelsNest) {
  ASSERT_TRUE(Begin()) << err_;
  ASSERT_TRUE(Begin()) << err_;
  Insert(Client("{a}"));
  ASSERT_TRUE(End(true)) << err_;  // inner: joins the outer one
  Insert(Client("{b}"));
  EXPECT_TRUE(Has("{a}"));
  ASSERT_TRUE(End(false)) << err_;
  EXPECT_FALSE(Has("{a}"));
  EXPECT_FALSE(Has("{b}"));

  ASSERT_TRUE(Begin());
  Insert(Client("{c}"));
  ASSERT_TRUE(Begin());
  Insert(Client("{d}"));
  ASSERT_TRUE(End(false));  // undoes only its own level
  ASSERT_TRUE(End(true)) << err_;
  EXPECT_TRUE(Has("{c}"));
  EXPECT_FALSE(Has("{d}"));
}

TEST_F(TransactionTest, ACallWithATransactionOfItsOwnJoinsTheBracket) {
  ASSERT_TRUE(Begin());
  Insert(Client("{a}"));
  // The bulk insert fails on the repeated GUID and undoes only itself.
  CLIENTTABLEREC bulk[2] = {Client("{b}"), Client("{a}")};
  EXPECT_FALSE(DBInsertClientRecords(bulk, 2, &err_));
  EXPECT_EQ(err_, kDbErrorRecordExists);
  ASSERT_TRUE(End(true)) << err_;
  EXPECT_TRUE(Has("{a}"));
  EXPECT_FALSE(Has("{b}"));
}

TEST_F(TransactionTest, AReadBracketIsOneSnapshotThatKeepsNobodyWaiting) {
#ifdef CLIENTDB_CONTRACT_ON_DOUBLE
  GTEST_SKIP() << "the double keeps no snapshots: each of its brackets holds its one lock";
#endif
  Insert(Client("{a}"));
  auto ipOf = [](DWORD* ip) {
    CAINFO ca;
    DWORD err = 0;
    if (!DBGetClientInfo("{a}", &ca, &err)) return false;
    *ip = ca.dwIPAddress;
    return true;
  };
  DWORD before = 0;
  ASSERT_TRUE(DBBeginReadTransaction(&err_)) << err_;
  ASSERT_TRUE(ipOf(&before));
  // Another thread's connection: its write bracket gets the write lock at
  // once (not after the busy timeout) and commits under the open snapshot.
  DWORD writerError = 0;
  std::thread writer([&] {
    CAINFO ca;
    if (!DBBeginTransaction(&writerError) || !DBGetClientInfo("{a}", &ca, &writerError)) return;
    ca.dwIPAddress = before + 1;
    if (!DBSetClientInfo("{a}", &ca, &writerError)) return;
    DBEndTransaction(1, &writerError);
  });
  writer.join();
  ASSERT_EQ(writerError, 0u);
  DWORD inside = 0;
  ASSERT_TRUE(ipOf(&inside));
  EXPECT_EQ(inside, before);
  ASSERT_TRUE(End(true)) << err_;
  DWORD after = 0;
  ASSERT_TRUE(ipOf(&after));
  EXPECT_EQ(after, before + 1);

  // Inside a write bracket it nests and sees that bracket's work.
  ASSERT_TRUE(Begin());
  Insert(Client("{b}"));
  ASSERT_TRUE(DBBeginReadTransaction(&err_)) << err_;
  EXPECT_TRUE(Has("{b}"));
  ASSERT_TRUE(End(true));
  ASSERT_TRUE(End(false));
  EXPECT_FALSE(Has("{b}"));
}

TEST_F(TransactionTest, AnEndWithoutABeginIsRefused) {
  EXPECT_FALSE(End(true));
  EXPECT_EQ(err_, kDbErrorNoTransaction);
  ASSERT_TRUE(Begin());
  ASSERT_TRUE(End(true));
  EXPECT_FALSE(End(false));
  EXPECT_EQ(err_, kDbErrorNoTransaction);
  EXPECT_FALSE(DBBeginTransaction(nullptr));
  EXPECT_FALSE(DBEndTransaction(1, nullptr));
}

using KeyTest = ClientDbTest;

TEST_F(KeyTest, ARecordIsStoredOnlyUnderItsOwnGuid) {
  const CLIENTTABLEREC stored = Client("{key}", 1);
  Insert(stored);
  const CLIENTTABLEREC rp = Client("{key}", 2);
  ASSERT_TRUE(RpDBAddClientTableRecByGUID(&rp, &err_)) << err_;

  CLIENTTABLEREC other = Client("{other}", 3);
  const struct {
    const char* name;
    std::function<BOOLEAN(DWORD*)> call;
  } writes[] = {
      {"update", [&](DWORD* e) { return DBUpdateClientRecord("{key}", &other, 0, e); }},
      {"set agent", [&](DWORD* e) { return DBSetClientInfo("{key}", &other.caInfo, e); }},
      {"set agent ex", [&](DWORD* e) { return DBSetClientInfoEx("{key}", &other.caInfo, 1, e); }},
      {"rp update", [&](DWORD* e) { return RpDBUpdateClientTableRecByGUID("{key}", &other, e); }},
  };
  for (const auto& w : writes) {
    DWORD e = 0;
    EXPECT_FALSE(w.call(&e)) << w.name;
    EXPECT_EQ(e, kDbErrorKeyMismatch) << w.name;
  }
  // A GUID without its terminator is no key at all.
  std::memset(other.caInfo.szClientGUID, 'k', CLIENT_GUID_CB);
  EXPECT_FALSE(DBSetClientInfo("{key}", &other.caInfo, &err_));
  EXPECT_EQ(err_, kDbErrorKeyMismatch);
  // A prefix of the key is not the key either.
  std::strcpy(other.caInfo.szClientGUID, "{ke");
  EXPECT_FALSE(DBSetClientInfo("{key}", &other.caInfo, &err_));
  EXPECT_EQ(err_, kDbErrorKeyMismatch);

  CAINFO ca;
  ASSERT_TRUE(DBGetClientInfo("{key}", &ca, &err_));
  EXPECT_TRUE(SameBytes(&ca, &stored.caInfo, sizeof(ca)));

  // Letters A to Z fold, as keys compare.
  CLIENTTABLEREC upper = Client("{KEY}", 4);
  EXPECT_TRUE(DBUpdateClientRecord("{key}", &upper, 0, &err_)) << err_;
  EXPECT_TRUE(RpDBUpdateClientTableRecByGUID("{kEy}", &upper, &err_)) << err_;
}

}  // namespace
}  // namespace clientdb_test
