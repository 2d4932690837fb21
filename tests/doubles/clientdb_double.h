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
// What it does: the calls behave as console/clientdb/README.md documents
// libclientdb: the same argument checks (a GUID argument of 40 characters
// or more, a record GUID without its terminator, a bad selector, an
// unterminated name, an unknown column: 12), the same error values and
// their order (30 before 11 before 31; an insert into a missing group is
// 31, also for a GUID that exists), group 0 "Default" after Reset, no
// client into a missing group (31) and no delete of a group with clients
// on either side (32), records stored as given (the GUID's letter case
// included) and found with the letters A to Z folded, in insertion order
// (that is their position). Selectors, positions, dashboard counts (the
// inactive age against the local standard time, TZ), by-column writes and
// reads, actions (deleted with their client) and devices as there. A call
// that succeeds leaves *pdwError as it was. An injected failure changes
// nothing in the state; it may write part of the call's output first
// (Fault::writeBytes). Lists handed out are counted until given back.
// DBBeginTransaction / DBEndTransaction (flag: bCommit) nest per thread:
// the outermost begin holds the double's bracket lock until the outermost
// end, so that bracketed callers on other threads wait, and an end with
// bCommit 0 (or failed on purpose) puts the clients, replication-side
// clients, groups, actions and devices back as they were at its begin. An
// end without a begin: error 33.
// DBBeginReadTransaction is a begin of the same kind here.
//
// Where it differs on purpose: the setters (PutClient, PutGroup,
// RemoveGroup, ...) bypass every check, so that a test can build any state;
// the statistics (DBGetOrvStatisticsData) hold one entry per text that
// DBAddOrvStatisticsData was given, counted over the clients now;
// SetDashboardCounts replaces the dashboard block. A null pdwError fails
// a call as the library's does, logged as error 12.
//
// The double is held to the library's contract: tests/clientdb builds its
// conformance suite once more against it (clientdb_double_contract_test,
// CLIENTDB_CONTRACT_ON_DOUBLE), and a call whose results, error values or
// list orders differ from the library's fails there. Change the double and
// the library together, and run both.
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
