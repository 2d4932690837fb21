// An in-memory double of the client database library. Linked into a test
// executable (target clientdb_double), its DB* and RpDB* functions take the
// place of libclientdb's for every module of the process.
//
//   using roster_test::Db;
//   Db().Reset();                              // in SetUp: state, log, faults
//   Db().PutGroup(3, /*policy*/ 9);
//   Db().PutClient(MakeRecord("guid-1", "pc1", 0x0A000001));
//   Db().FailNext("DBGetAVInfo", 77);          // the next DBGetAVInfo fails
//   Db().FailNext("DBSetOSInfo", 15, /*skip*/ 1);  // the second one fails
//   Db().FailAlways("DBGetGroupDetails", 11);  // every one from now on
//   ...call roster...
//   EXPECT_EQ(Db().CallNames(), (std::vector<std::string>{"DBGetClientInfo", ...}));
//   EXPECT_EQ(Db().Calls()[0].guid, "guid-1");
//
// What it does: clients and replication-side clients are kept in insertion
// order (that is their position) and found by GUID, the letters A to Z
// folded; a stored record keeps the GUID it was stored under when an update
// brings it in another letter case. Missing record, group or action: error 11; existing
// GUID or group on insert: 10; a null pointer or bad size: 12. A call that
// succeeds leaves *pdwError as it was. An injected failure changes nothing
// in the state; it may write part of the call's output first
// (Fault::writeBytes). Lists handed out are counted until given back.
// Selectors as libclientdb reads them (DBGetClientsFor, DBGetClientsInfoFor):
// 1 connection state (value 1: dwStatus bit 0x2 set, 2: clear), 2 client
// type (dwClientType has a bit of the value), 3 group (16-bit value, size
// 2), 9 AV flags (flag 1: every bit of the value set in dwAVFlagsA, flag 0:
// not every one); other values are 32-bit, size 4. The list and count are
// cleared first; no match: error 11. DBGetClientRecordRange: positions
// first..last, 0-based; an empty range succeeds with no list.
// RpDBGetClientRecords: positions dwFirst on, at most dwMaxCount (0: all),
// the result cleared first, none: error 11. RpDBMoveClientTableRecByGUIDs
// moves the listed replication-side records to the ordinary side (all or
// nothing, 11 if one is missing).
// DBBeginTransaction / DBEndTransaction (flag: bCommit) nest per thread: the
// outermost begin holds the double's bracket lock until the outermost end,
// so that bracketed callers on other threads wait, and an end with bCommit
// 0 (or failed on purpose) puts the clients, replication-side clients and
// groups back as they were at its begin. An end without a begin: error 33.
// DBBeginReadTransaction is a begin of the same kind here.
// A record or agent part whose szClientGUID is not its key: error 30.
// RpDBRemoveDuplicateClients drops replication-side records whose GUID the
// ordinary side holds. The dashboard block is total, connected and
// disconnected from the state, the rest 0, unless SetDashboardCounts says.
#ifndef ROSTER_TESTS_DOUBLES_CLIENTDB_DOUBLE_H_
#define ROSTER_TESTS_DOUBLES_CLIENTDB_DOUBLE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outside/clientdb.h"

namespace roster_test {

// One call as the double saw it.
struct DbCall {
  std::string name;
  std::string guid;             // the GUID argument; for a call that takes only a record, its GUID
  bool flag = false;            // DBUpdateClientRecord's flag, DBGetClientsFor's
  DWORD value = 0;              // DBSetClientInfoEx's value, group ID, kind, hours, action ID
  std::vector<uint8_t> data;    // a copy of the record, sub-record or structure passed in
  std::u16string text;          // DBAddOrvStatisticsData's OS text
  std::vector<uintptr_t> args;  // the numbered pass-through arguments, raw
  const DWORD* errorOut = nullptr;  // the pdwError pointer it was given
  bool ok = false;                  // what the call returned
  DWORD error = 0;                  // the error value it set (0 on success)
};

struct Fault {
  DWORD error = 0;
  int skip = 0;           // matching calls that go through first
  bool sticky = false;    // then every matching call fails, until ClearFaults
  size_t writeBytes = 0;  // of the output the call would write, written before it fails
};

class ClientDbDouble {
 public:
  void Reset();  // state, call log, faults, hooks

  // ---- state ----
  void PutClient(const CLIENTTABLEREC& rec);  // inserts or replaces, keyed by its GUID
  void PutRpClient(const CLIENTTABLEREC& rec);
  std::optional<CLIENTTABLEREC> Client(const std::string& guid) const;
  std::optional<CLIENTTABLEREC> RpClient(const std::string& guid) const;
  size_t ClientCount() const;
  size_t RpClientCount() const;
  void PutGroup(WORD groupID, WORD policyID);
  void PutGroup(const GROUPDETAILS& details);
  void RemoveGroup(WORD groupID);
  std::vector<std::u16string> Statistics() const;  // DBAddOrvStatisticsData texts, in order
  void SetDashboardCounts(const std::array<DWORD, kDashboardCountCount>& counts);
  int OutstandingLists() const;  // handed out and not given back
  int BadFrees() const;          // free calls with a pointer never handed out

  // ---- the call log ----
  std::vector<DbCall> Calls() const;
  std::vector<std::string> CallNames() const;
  std::vector<DbCall> CallsTo(const std::string& name) const;
  // The same without DBBeginTransaction / DBEndTransaction: the calls that
  // read and write, for tests about their order rather than the bracket's.
  std::vector<DbCall> DataCalls() const;
  std::vector<std::string> DataCallNames() const;
  void ClearCalls();

  // ---- faults and shaping ----
  void Fail(const std::string& call, const Fault& fault);
  void FailNext(const std::string& call, DWORD error, int skip = 0);
  void FailAlways(const std::string& call, DWORD error);
  void ClearFaults();
  // Successful calls of `call` leave these bytes of their output as they
  // were (e.g. wGroupID unwritten); until Reset.
  void LeaveUnwritten(const std::string& call, size_t offset, size_t length);
  // Runs at the start of every `call`, before its fault or work (e.g. to
  // change the state between two calls of roster); until Reset.
  void Before(const std::string& call, std::function<void()> hook);

  ClientDbDouble();
  ~ClientDbDouble();
  ClientDbDouble(const ClientDbDouble&) = delete;
  ClientDbDouble& operator=(const ClientDbDouble&) = delete;

  // Used by the call entry points.
  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The one double of the process.
ClientDbDouble& Db();

}  // namespace roster_test

#endif  // ROSTER_TESTS_DOUBLES_CLIENTDB_DOUBLE_H_
