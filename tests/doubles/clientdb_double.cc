/*
 * Serves a client database's exported C calls from vectors and maps in memory, so that tests can
 * seed the data, watch the calls and make them fail. An exported call opens a Session, which runs
 * the test's hooks, takes the double's lock, decides whether an armed fault is due and, when it
 * ends, logs the call. In between, the call checks its arguments, looks up its records by folded
 * GUID and stops before changing anything if a fault is due. The test side reaches the same state
 * through the ClientDbDouble that Db() returns. Lists handed to a caller stay registered until the
 * matching free call takes them back, and transactions work by copying the state at begin and
 * putting the copy back on rollback.
 */
#include "tests/doubles/clientdb_double.h"

#include "tests/doubles/clientdb_double_fields.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>

namespace roster_test {

namespace {

// The element type behind a list that was handed out. Give needs it because delete[] must run on
// the type that was allocated, and because a list passed to the wrong free call has to be told
// apart.
enum class ListKind { kRecords, kClientInfo, kStatistics, kDevices };

// A fault together with the number of calls it has counted since it was armed. The count belongs
// to the fault and not to the call name, so two faults on one call can have different starting
// points.
struct ArmedFault {
  Fault fault;
  int seen = 0;
};

// Only the 26 ASCII letters are folded, whatever the locale: 'Q' becomes 'q', while digits,
// hyphens and bytes above 0x7F stay as they are.
char FoldChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char16_t FoldUnit(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// A GUID as the double keys it: up to the terminator or the field's end,
// letters A to Z folded.
std::string GuidKey(const char* guid, size_t limit) {
  std::string key;
  for (size_t i = 0; i < limit && guid[i] != 0; ++i) key.push_back(FoldChar(guid[i]));
  return key;
}
// For text known to be terminated, such as a std::string or an argument that has passed GoodGuid.
// A GUID inside a record goes through the overload with a limit, since its field may be full to
// the last byte.
std::string GuidKey(const char* guid) { return GuidKey(guid, SIZE_MAX); }
std::string RecordKey(const CLIENTTABLEREC& rec) {
  return GuidKey(rec.caInfo.szClientGUID, CLIENT_GUID_CB);
}
// The GUID in its own letter case, for the call log. Lookups use RecordKey, which folds it.
std::string RecordGuid(const CLIENTTABLEREC& rec) {
  return std::string(rec.caInfo.szClientGUID, strnlen(rec.caInfo.szClientGUID, CLIENT_GUID_CB));
}

// Stops at the terminator or at the limit, whichever comes first, so a name field filled to its
// last unit is read whole without running past it.
std::u16string Units(const WCHAR* text, size_t limit) {
  std::u16string out;
  for (size_t i = 0; i < limit && text[i] != 0; ++i) out.push_back(text[i]);
  return out;
}
// Compares unit by unit after folding A to Z, so "PC-One" equals "pc-ONE", but two accented
// letters that differ only in case do not match.
bool EqualFolded(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldUnit(a[i]) != FoldUnit(b[i])) return false;
  }
  return true;
}

// Copies the bytes, so a log entry or a saved output stays valid after the caller's buffer is
// gone.
std::vector<uint8_t> Bytes(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

// The argument checks the library makes before it reaches its store.
// A GUID argument: at most 39 characters and its terminator.
bool GoodGuid(const char* guid) { return guid && strnlen(guid, CLIENT_GUID_CB) < CLIENT_GUID_CB; }
// A record's own GUID: terminated within its field.
bool GoodRecordGuid(const CLIENTTABLEREC* rec) {
  return rec && std::memchr(rec->caInfo.szClientGUID, 0, CLIENT_GUID_CB) != nullptr;
}
// A record or agent part filed under `guid` carries that GUID itself.
bool CarriesKey(const CAINFO& ca, const char* guid) {
  // The terminator is looked for first, so that a field without one is refused even if its bytes
  // begin like the key.
  return std::memchr(ca.szClientGUID, 0, CLIENT_GUID_CB) != nullptr &&
         GuidKey(ca.szClientGUID, CLIENT_GUID_CB) == GuidKey(guid);
}
// A computer or domain name argument: terminated within 260 units, read
// byte-wise (it may be a packed field). Refused, not cut, without one.
bool GoodName(const void* text, std::u16string* out) {
  if (!text) return false;
  const auto* bytes = static_cast<const uint8_t*>(text);
  out->clear();
  // Reading stops at the terminator, so a short name need not be backed by a full field of memory.
  // The two bytes are joined low byte first: 0x41, 0x00 gives 0x0041, an 'A'. An empty name is
  // accepted; when the call fails, `out` holds the units read so far and must not be used.
  for (size_t i = 0; i < CLIENT_NAME_CCH; ++i) {
    const char16_t unit = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    if (unit == 0) return true;
    out->push_back(unit);
  }
  return false;
}

}  // namespace

// The state that the exported calls and the test-side methods share. `mu` guards its data, and it
// is not recursive, so code that holds it must not call a ClientDbDouble method that locks again.
// The helpers below take no lock themselves and rely on the caller holding it.
struct ClientDbDouble::Impl {
  mutable std::mutex mu;
  // Kept in insertion order, because DBGetClientRecordRange picks records by their index here.
  std::vector<CLIENTTABLEREC> clients;
  // The replication side: a second set of records with its own keys. The same GUID may be in both
  // sets until RpDBRemoveDuplicateClients or a move settles it.
  std::vector<CLIENTTABLEREC> rpClients;
  std::map<WORD, GROUPDETAILS> groups;
  // The texts as they were added, repeats included; DBGetOrvStatisticsData reduces them to
  // distinct ones.
  std::vector<std::u16string> statistics;
  // When set, these counts are returned as they are; when empty, DBGetClientCountForDashbord
  // computes them from the clients.
  std::optional<std::array<DWORD, kDashboardCountCount>> dashboard;
  // Lists handed out and not yet freed, by address. An address that is not in here, or is in here
  // under another kind, is not deleted but counted in badFrees.
  std::map<const void*, ListKind> lists;
  int badFrees = 0;
  std::vector<CLIENTACTIONINFO> actions;
  // Goes up only when an action is stored. It is not part of a Snapshot, so an ID used in a
  // rolled-back transaction is not given out again.
  DWORD nextActionID = 1;
  // Devices by computer name in the case last written. It is a vector and not a map because names
  // are matched with EqualFolded.
  std::vector<std::pair<std::u16string, std::vector<DEVICEINFO>>> devices;
  std::vector<DbCall> calls;
  std::map<std::string, std::vector<ArmedFault>> faults;
  // Per call name, the (offset, length) ranges of its output that Session::Output leaves as the
  // caller had them.
  std::map<std::string, std::vector<std::pair<size_t, size_t>>> unwritten;
  std::map<std::string, std::vector<std::function<void()>>> hooks;
  // The transaction bracket: held by one thread from its outermost begin to
  // its outermost end, with the state as it was at each open level.
  std::recursive_mutex bracket;
  // What a rollback brings back: both record sets, the groups, the actions and the devices.
  // Statistics, dashboard counts, handed-out lists and the call log are not in it and so survive a
  // rollback.
  struct Snapshot {
    std::vector<CLIENTTABLEREC> clients, rpClients;
    std::map<WORD, GROUPDETAILS> groups;
    std::vector<CLIENTACTIONINFO> actions;
    std::vector<std::pair<std::u16string, std::vector<DEVICEINFO>>> devices;
  };
  // One entry per open begin, the innermost last.
  std::vector<Snapshot> levels;

  // A linear search that folds the GUID of the records it passes. `key` must already be folded, as
  // GuidKey returns it, or nothing will match. The pointer is good only until the vector next
  // grows or shrinks.
  static CLIENTTABLEREC* Find(std::vector<CLIENTTABLEREC>& side, const std::string& key) {
    for (CLIENTTABLEREC& rec : side) {
      if (RecordKey(rec) == key) return &rec;
    }
    return nullptr;
  }
  static bool Erase(std::vector<CLIENTTABLEREC>& side, const std::string& key) {
    for (auto it = side.begin(); it != side.end(); ++it) {
      if (RecordKey(*it) == key) {
        side.erase(it);
        return true;
      }
    }
    return false;
  }
  // Stores `rec` under its GUID; a replaced record keeps the GUID it had.
  static void Put(std::vector<CLIENTTABLEREC>& side, const CLIENTTABLEREC& rec) {
    // A replacement lands in the record's old slot, so the indexes DBGetClientRecordRange counts
    // by do not move; a new record goes to the end.
    if (CLIENTTABLEREC* stored = Find(side, RecordKey(rec))) {
      std::memcpy(static_cast<void*>(stored), &rec, sizeof(rec));
    } else {
      side.push_back(rec);
    }
  }
  bool HasGroup(WORD group) const { return groups.count(group) != 0; }
  // A group with clients on either side cannot go: they must stay readable whole.
  bool GroupInUse(WORD group) const {
    for (const auto* side : {&clients, &rpClients}) {
      for (const CLIENTTABLEREC& rec : *side) {
        if (rec.caInfo.wGroupID == group) return true;
      }
    }
    return false;
  }
  // A client's actions go with it.
  void DropActions(const std::string& key) {
    actions.erase(std::remove_if(actions.begin(), actions.end(),
                                 [&](const CLIENTACTIONINFO& a) {
                                   return GuidKey(a.szClientGUID, CLIENT_GUID_CB) == key;
                                 }),
                  actions.end());
  }
  template <class T>
  T* Hand(size_t count, ListKind kind) {
    // Room for at least one element is allocated, so a count of 0 still gives a distinct address
    // to register. The elements are not filled in here; the caller has to write them before it
    // passes the list on.
    T* list = new T[count > 0 ? count : 1];
    lists[list] = kind;
    return list;
  }
  // Takes back a list if its address and its kind both match. Otherwise the memory is left alone
  // and the attempt is counted, which covers a foreign pointer, a second free of a list already
  // gone, and a record list given to the wrong free call.
  bool Give(const void* list, ListKind kind) {
    auto it = lists.find(list);
    if (it == lists.end() || it->second != kind) {
      ++badFrees;
      return false;
    }
    switch (kind) {
      case ListKind::kRecords:
        delete[] static_cast<const CLIENTTABLEREC*>(list);
        break;
      case ListKind::kClientInfo:
        delete[] static_cast<const CLIENTINFO*>(list);
        break;
      case ListKind::kStatistics:
        // The statistics block was allocated as raw bytes by Hand<uint8_t>, so it has to be
        // deleted as bytes and not as the structure it holds.
        delete[] static_cast<const uint8_t*>(list);
        break;
      case ListKind::kDevices:
        delete[] static_cast<const DEVICEINFO*>(list);
        break;
    }
    lists.erase(it);
    return true;
  }
  // Passes the kind stored with the address, so this does not add to badFrees. Pointers that a
  // test still holds are dangling afterwards.
  void FreeAll() {
    while (!lists.empty()) Give(lists.begin()->first, lists.begin()->second);
  }
};

// A new double has no groups at all, so inserts are refused with kDbErrorNoGroup until Reset or
// PutGroup has run.
ClientDbDouble::ClientDbDouble() : impl_(std::make_unique<Impl>()) {}
ClientDbDouble::~ClientDbDouble() = default;

// A function-local static, built on first use and shared by the exported C functions and the
// tests. Data therefore carries over from one test to the next unless Reset is called between
// them.
ClientDbDouble& Db() {
  static ClientDbDouble db;
  return db;
}

void ClientDbDouble::Reset() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  Impl& d = *impl_;
  // Handed-out lists are released while `lists` still knows their kinds.
  d.FreeAll();
  d.clients.clear();
  d.rpClients.clear();
  d.groups.clear();
  d.statistics.clear();
  d.dashboard.reset();
  d.badFrees = 0;
  d.actions.clear();
  d.nextActionID = 1;
  d.devices.clear();
  d.calls.clear();
  d.faults.clear();
  d.unwritten.clear();
  d.hooks.clear();
  d.levels.clear();
  // As a new database: group 0, "Default", policy 0.
  GROUPDETAILS group0;
  // Zeroing the whole structure gives the group and policy IDs their 0 and also clears the bytes
  // that a later copy of the raw structure would show.
  std::memset(&group0, 0, sizeof(group0));
  const char16_t name[] = u"Default";
  // sizeof(name) includes the terminator: 8 units, 16 bytes.
  std::memcpy(group0.wszGroupName, name, sizeof(name));
  d.groups[0] = group0;
}

// Seeding skips the checks and the log of the exported calls: the group need not exist, armed
// faults do not count it and Calls() does not show it. A test can so set up a state that
// DBInsertClientRecord would refuse.
void ClientDbDouble::PutClient(const CLIENTTABLEREC& rec) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  Impl::Put(impl_->clients, rec);
}
void ClientDbDouble::PutRpClient(const CLIENTTABLEREC& rec) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  Impl::Put(impl_->rpClients, rec);
}
// Returns a copy, so the result does not change when later calls alter the stored record.
std::optional<CLIENTTABLEREC> ClientDbDouble::Client(const std::string& guid) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (const CLIENTTABLEREC* rec = Impl::Find(impl_->clients, GuidKey(guid.c_str()))) return *rec;
  return std::nullopt;
}
std::optional<CLIENTTABLEREC> ClientDbDouble::RpClient(const std::string& guid) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (const CLIENTTABLEREC* rec = Impl::Find(impl_->rpClients, GuidKey(guid.c_str()))) {
    return *rec;
  }
  return std::nullopt;
}
size_t ClientDbDouble::ClientCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->clients.size();
}
size_t ClientDbDouble::RpClientCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->rpClients.size();
}
void ClientDbDouble::PutGroup(WORD groupID, WORD policyID) {
  GROUPDETAILS details;
  std::memset(&details, 0, sizeof(details));
  details.wGroupID = groupID;
  details.wPolicyID = policyID;
  // The lock is taken in the overload called here. Taking it in this one as well would hang, as
  // the mutex is not recursive.
  PutGroup(details);
}
void ClientDbDouble::PutGroup(const GROUPDETAILS& details) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Adds the group or overwrites the one with the same ID.
  impl_->groups[details.wGroupID] = details;
}
// Removes the group even if clients still belong to it, unlike DBDeleteGroup, so a test can
// produce records whose group is missing.
void ClientDbDouble::RemoveGroup(WORD groupID) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->groups.erase(groupID);
}
std::vector<std::u16string> ClientDbDouble::Statistics() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->statistics;
}
void ClientDbDouble::SetDashboardCounts(const std::array<DWORD, kDashboardCountCount>& counts) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->dashboard = counts;
}
// The number of lists the code under test still owes a free call for. A test would expect 0 at its
// end.
int ClientDbDouble::OutstandingLists() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return static_cast<int>(impl_->lists.size());
}
int ClientDbDouble::BadFrees() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->badFrees;
}

std::vector<DbCall> ClientDbDouble::Calls() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->calls;
}
std::vector<std::string> ClientDbDouble::CallNames() const {
  std::vector<std::string> names;
  // Calls() locks and returns a copy, which lives until the loop is over. This method must not
  // hold the lock itself, and the same goes for the filters below.
  for (const DbCall& c : Calls()) names.push_back(c.name);
  return names;
}
std::vector<DbCall> ClientDbDouble::CallsTo(const std::string& name) const {
  std::vector<DbCall> out;
  for (const DbCall& c : Calls()) {
    if (c.name == name) out.push_back(c);
  }
  return out;
}
// The log without the begin and end calls, for tests that care about what was read or written and
// not about how it was bracketed.
std::vector<DbCall> ClientDbDouble::DataCalls() const {
  std::vector<DbCall> out;
  for (const DbCall& c : Calls()) {
    if (c.name != "DBBeginTransaction" && c.name != "DBBeginReadTransaction" &&
        c.name != "DBEndTransaction") {
      out.push_back(c);
    }
  }
  return out;
}
std::vector<std::string> ClientDbDouble::DataCallNames() const {
  std::vector<std::string> names;
  for (const DbCall& c : DataCalls()) names.push_back(c.name);
  return names;
}
void ClientDbDouble::ClearCalls() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->calls.clear();
}

void ClientDbDouble::Fail(const std::string& call, const Fault& fault) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Counting starts now: calls made before the fault was armed do not use up its skip. Faults on
  // the same call name are kept side by side in the order they were armed.
  impl_->faults[call].push_back({fault, 0});
}
// Fails one call only. With skip 2, the next two calls of that name go through and the third
// fails.
void ClientDbDouble::FailNext(const std::string& call, DWORD error, int skip) {
  Fail(call, Fault{error, skip, false, 0});
}
// Fails from the next call on, until ClearFaults or Reset.
void ClientDbDouble::FailAlways(const std::string& call, DWORD error) {
  Fail(call, Fault{error, 0, true, 0});
}
// Removes armed faults only; the unwritten ranges and the hooks stay until Reset.
void ClientDbDouble::ClearFaults() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->faults.clear();
}
// Ranges for one call add up, and they stay in force for later calls of that name. They make it
// visible whether the code under test relies on output bytes that the call did not write.
void ClientDbDouble::LeaveUnwritten(const std::string& call, size_t offset, size_t length) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->unwritten[call].push_back({offset, length});
}
// The hook runs before later calls of that name until Reset, not just before the next one.
void ClientDbDouble::Before(const std::string& call, std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->hooks[call].push_back(std::move(hook));
}

namespace {

using Impl = ClientDbDouble::Impl;

// One call in progress: runs the hooks, takes the double's lock, arms a
// fault if one is due, and logs the call when it ends.
class Session {
 public:
  // A call that takes an error out-value fails without one, as the
  // library's: it runs as a failed one (nothing stored, nothing handed out).
  Session(const char* name, DWORD* pdwError, bool takesError = true)
      : d_(Db().impl()), pdwError_(pdwError) {
    call_.name = name;
    call_.errorOut = pdwError;
    // Runs before the lock is taken, so that a hook may itself seed the double or make database
    // calls. What a hook changes is already visible to this call.
    RunHooks();
    lock_ = std::unique_lock<std::mutex>(d_.mu);
    auto it = d_.faults.find(call_.name);
    if (it != d_.faults.end()) {
      // Every armed fault counts the call; the first one due fires.
      for (ArmedFault& armed : it->second) {
        // The count goes up even when another fault fires, so two FailNext faults with skip 0 are
        // both used up by one call, and the one armed first sets the error.
        const int index = armed.seen++;
        // A sticky fault is due from its skip onwards, any other exactly once: with skip 1 the
        // indexes 1, 2, 3 and so on are due for the first, index 1 alone for the second.
        const bool due = armed.fault.sticky ? index >= armed.fault.skip : index == armed.fault.skip;
        if (due && !fault_) fault_ = armed.fault;
      }
    }
    // Treating a missing error pointer as a fault lets the ordinary faulted() checks keep the call
    // from storing anything. An injected fault that is already due keeps its place. The free calls
    // pass takesError as false because they have no such pointer.
    if (takesError && !pdwError && !fault_) fault_ = Fault{kDbErrorInvalidArgument, 0, false, 0};
  }
  // The body runs before the members are destroyed, so the lock is still held during the push, and
  // entries are in the order in which the calls ended.
  ~Session() { d_.calls.push_back(std::move(call_)); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Impl& d() { return d_; }
  DbCall& call() { return call_; }
  bool faulted() const { return fault_.has_value(); }

  // At most a GUID's 40 bytes are read: a longer one is refused anyway.
  void Guid(const char* guid) {
    if (guid) call_.guid.assign(guid, strnlen(guid, CLIENT_GUID_CB));
  }
  void Data(const void* p, size_t n) {
    if (p) call_.data = Bytes(p, n);
  }
  // Writes a call's output: whole but for the ranges left unwritten, or,
  // when the call is failed on purpose, only the bytes the fault allows.
  void Output(void* dst, const void* src, size_t n) {
    if (!dst || !src) return;
    auto* out = static_cast<uint8_t*>(dst);
    if (fault_) {
      // A fault with writeBytes 4 on a 100-byte output writes the first 4 bytes and leaves the
      // other 96, like a call that broke off halfway. With writeBytes 0 the output is untouched.
      std::memcpy(out, src, std::min(n, fault_->writeBytes));
      return;
    }
    // The caller's bytes are saved first, then the whole output is written and the saved bytes are
    // put back over the chosen ranges.
    std::vector<uint8_t> keep = Bytes(out, n);
    std::memcpy(out, src, n);
    auto it = d_.unwritten.find(call_.name);
    if (it == d_.unwritten.end()) return;
    for (const auto& [offset, length] : it->second) {
      // A range that begins past the output is skipped; without this, n - offset would wrap to a
      // huge length.
      if (offset >= n) continue;
      // Cuts the range at the end of the output: for n = 16 a range of offset 12 and length 8
      // restores 4 bytes, 12 to 15.
      const size_t len = std::min(length, n - offset);
      std::memcpy(out + offset, keep.data() + offset, len);
    }
  }
  // The result: an injected fault first, then the call's own error.
  BOOLEAN Finish(DWORD error = 0) {
    // The fault's error replaces whatever error the call found. A call may therefore return early
    // from its own checks without asking faulted() first.
    if (fault_) error = fault_->error;
    call_.error = error;
    call_.ok = error == 0;
    // On success the caller's error value is left as it was, so a stale value in it says nothing
    // about this call.
    if (error != 0 && pdwError_) *pdwError_ = error;
    return call_.ok ? 1 : 0;
  }
  // The free calls have no error value: an injected fault only fails them.
  BOOLEAN FinishFree(bool ok) {
    if (fault_) ok = false;
    call_.ok = ok;
    return ok ? 1 : 0;
  }

 private:
  void RunHooks() {
    std::vector<std::function<void()>> hooks;
    {
      // The lock covers only the copying of the hooks. They then run unlocked from the copy, so a
      // hook may add hooks without disturbing the loop. Since hooks are not used up, a hook that
      // makes the same database call runs itself again and needs its own stop condition.
      std::lock_guard<std::mutex> lock(d_.mu);
      auto it = d_.hooks.find(call_.name);
      if (it != d_.hooks.end()) hooks = it->second;
    }
    for (auto& hook : hooks) hook();
  }

  Impl& d_;
  DWORD* pdwError_;
  DbCall call_;
  std::unique_lock<std::mutex> lock_;
  std::optional<Fault> fault_;
};

constexpr DWORD kExists = kDbErrorRecordExists;
constexpr DWORD kMissing = kDbErrorNoRecord;
constexpr DWORD kBad = kDbErrorInvalidArgument;

// ---- sub-record calls, table-driven over the three parts of a record ----
template <class Part>
Part& PartOf(CLIENTTABLEREC& rec);
template <>
CAINFO& PartOf<CAINFO>(CLIENTTABLEREC& rec) {
  return rec.caInfo;
}
template <>
OSINFO& PartOf<OSINFO>(CLIENTTABLEREC& rec) {
  return rec.osInfo;
}
template <>
AVINFO& PartOf<AVINFO>(CLIENTTABLEREC& rec) {
  return rec.avInfo;
}

// Opens its own session under the name it is given, as its callers have nothing to add to the log.
// Part is deduced from the output pointer and selects the piece of the record that is copied.
template <class Part>
BOOLEAN GetPart(const char* name, const char* guid, Part* out, DWORD* pdwError) {
  Session s(name, pdwError);
  s.Guid(guid);
  if (!GoodGuid(guid) || !out) return s.Finish(kBad);
  CLIENTTABLEREC* rec = Impl::Find(s.d().clients, GuidKey(guid));
  if (!rec) return s.Finish(kMissing);
  s.Output(out, &PartOf<Part>(*rec), sizeof(Part));
  return s.Finish();
}

// Takes an open session, unlike GetPart, because DBSetClientInfoEx also logs a value of its own.
// Only CAINFO holds a GUID and a group ID, so the key and group checks are compiled for that part
// alone.
template <class Part>
BOOLEAN SetPart(Session& s, const char* guid, const Part* in) {
  s.Guid(guid);
  s.Data(in, sizeof(Part));
  if (!GoodGuid(guid) || !in) return s.Finish(kBad);
  if constexpr (std::is_same_v<Part, CAINFO>) {
    if (!CarriesKey(*in, guid)) return s.Finish(kDbErrorKeyMismatch);
  }
  CLIENTTABLEREC* rec = Impl::Find(s.d().clients, GuidKey(guid));
  if (!rec) return s.Finish(kMissing);
  if constexpr (std::is_same_v<Part, CAINFO>) {
    if (!s.d().HasGroup(in->wGroupID)) return s.Finish(kDbErrorNoGroup);
  }
  // The last stop before the write. Finish() is given no error here because it puts in the fault's
  // own.
  if (s.faulted()) return s.Finish();
  // The bytes as given, the GUID's letter case included.
  std::memcpy(static_cast<void*>(&PartOf<Part>(*rec)), in, sizeof(Part));
  return s.Finish();
}

// Replaces a stored record whole with the bytes as given (the GUID's letter
// case included); the record must carry the key it is filed under.
BOOLEAN Replace(Session& s, std::vector<CLIENTTABLEREC>& side, const char* guid,
                const CLIENTTABLEREC* rec) {
  s.Guid(guid);
  s.Data(rec, sizeof(CLIENTTABLEREC));
  if (!GoodGuid(guid) || !rec) return s.Finish(kBad);
  if (!CarriesKey(rec->caInfo, guid)) return s.Finish(kDbErrorKeyMismatch);
  CLIENTTABLEREC* stored = Impl::Find(side, GuidKey(guid));
  if (!stored) return s.Finish(kMissing);
  // Comes after the lookup, so an unknown GUID is reported as missing even if the group is unknown
  // too.
  if (!s.d().HasGroup(rec->caInfo.wGroupID)) return s.Finish(kDbErrorNoGroup);
  if (s.faulted()) return s.Finish();
  std::memcpy(static_cast<void*>(stored), rec, sizeof(CLIENTTABLEREC));
  return s.Finish();
}

// A missing group is named before an existing GUID, as the library's
// insert finds no row to add before it meets the key.
DWORD InsertError(const Impl& d, const std::vector<CLIENTTABLEREC>& side,
                  const CLIENTTABLEREC& rec) {
  if (!d.HasGroup(rec.caInfo.wGroupID)) return kDbErrorNoGroup;
  for (const CLIENTTABLEREC& stored : side) {
    if (RecordKey(stored) == RecordKey(rec)) return kExists;
  }
  return 0;
}

BOOLEAN Insert(Session& s, std::vector<CLIENTTABLEREC>& side, const CLIENTTABLEREC* rec) {
  s.Data(rec, sizeof(CLIENTTABLEREC));
  if (!GoodRecordGuid(rec)) return s.Finish(kBad);
  // Logged only after the check for a terminator, so a record refused for its GUID leaves an empty
  // guid in the log, though its bytes are logged.
  s.call().guid = RecordGuid(*rec);
  if (DWORD error = InsertError(s.d(), side, *rec)) return s.Finish(error);
  if (s.faulted()) return s.Finish();
  side.push_back(*rec);
  return s.Finish();
}

BOOLEAN Remove(Session& s, std::vector<CLIENTTABLEREC>& side, const char* guid) {
  s.Guid(guid);
  if (!GoodGuid(guid)) return s.Finish(kBad);
  if (!Impl::Find(side, GuidKey(guid))) return s.Finish(kMissing);
  if (s.faulted()) return s.Finish();
  Impl::Erase(side, GuidKey(guid));
  // The side is told by its address: only deleting from the client set takes the client's actions
  // along. Removing a replication-side record leaves them.
  if (&side == &s.d().clients) s.d().DropActions(GuidKey(guid));
  return s.Finish();
}

BOOLEAN Count(Session& s, const std::vector<CLIENTTABLEREC>& side, DWORD* pCount) {
  if (!pCount) return s.Finish(kBad);
  const DWORD count = static_cast<DWORD>(side.size());
  s.Output(pCount, &count, sizeof(count));
  return s.Finish();
}

// The selector of DBGetClientsFor and DBGetClientsInfoFor.
bool Selects(DWORD kind, DWORD value, DWORD flag, const CLIENTTABLEREC& rec) {
  const CAINFO& ca = rec.caInfo;
  switch (kind) {
    case kSelectConnectionState:
      // Value 1 selects connected clients, value 2 the others.
      return value == 1 ? (ca.dwStatus & kDbStatusConnected) != 0
                        : value == 2 && (ca.dwStatus & kDbStatusConnected) == 0;
    case kSelectClientType:
      // One shared bit is enough here: value 0x3 selects a type of 0x2. The offline-task kind
      // below asks for all the bits instead.
      return (ca.dwClientType & value) != 0;
    case kSelectGroup:
      return ca.wGroupID == value;
    case kSelectOfflineTask: {
      // With value 0x6 and stored flags 0x2, bit 0x4 is missing: the client is left out when flag
      // is set and selected when flag is 0. A value of 0 counts as fully present, so it selects
      // all clients with the flag and none without.
      const bool all = (rec.avInfo.dwAVFlagsA & value) == value;
      return flag != 0 ? all : !all;
    }
    default:
      return false;
  }
}

bool KnownKind(DWORD kind) {
  return kind == kSelectConnectionState || kind == kSelectClientType || kind == kSelectGroup ||
         kind == kSelectOfflineTask;
}

// A 16-bit group ID, else a 32-bit value; connection state 1 or 2, a
// client type other than 0.
bool ReadValue(DWORD kind, const void* pValue, DWORD cbValue, DWORD* value) {
  if (!pValue) return false;
  if (kind == kSelectGroup) {
    if (cbValue != sizeof(WORD)) return false;
    // Copied through a WORD instead of being read through a cast pointer, because pValue carries
    // no promise of alignment.
    WORD w;
    std::memcpy(&w, pValue, sizeof(w));
    *value = w;
    return true;
  }
  if (cbValue != sizeof(DWORD)) return false;
  std::memcpy(value, pValue, sizeof(*value));
  if (kind == kSelectConnectionState) return *value == 1 || *value == 2;
  if (kind == kSelectClientType) return *value != 0;
  return true;
}

// The pointers lead into the stored clients, so they hold only while the session keeps the lock
// and the client vector is not changed; callers copy the records out at once. Finding no client is
// an error (kMissing), so with error 0 the result has at least one entry.
std::vector<const CLIENTTABLEREC*> Select(Session& s, DWORD kind, const void* pValue, DWORD cbValue,
                                          DWORD flag, DWORD* error) {
  std::vector<const CLIENTTABLEREC*> out;
  DWORD value = 0;
  s.call().value = kind;
  s.call().flag = flag != 0;
  if (!KnownKind(kind) || !ReadValue(kind, pValue, cbValue, &value)) {
    *error = kBad;
    return out;
  }
  // Logged once the size is known to be the kind's: a wrong size is no
  // promise that as many bytes are there.
  s.Data(pValue, cbValue);
  for (const CLIENTTABLEREC& rec : s.d().clients) {
    if (Selects(kind, value, flag, rec)) out.push_back(&rec);
  }
  *error = out.empty() ? kMissing : 0;
  return out;
}

// One field of a stored record, either side, written as the part it is in
// would be (a replication-side record is one part): the group is checked
// where the library checks it.
BOOLEAN SetColumn(Session& s, std::vector<CLIENTTABLEREC>& side, const char* guid,
                  const ColumnField& column, const void* value, size_t size) {
  CLIENTTABLEREC* stored = Impl::Find(side, GuidKey(guid));
  if (!stored) return s.Finish(kMissing);
  // The change is made on a copy, so that a refused group or an injected fault leaves the stored
  // record as it was.
  CLIENTTABLEREC rec = *stored;
  auto* field = reinterpret_cast<uint8_t*>(&rec) + column.offset;
  std::memcpy(field, value, size);
  // Clears the rest of the field, so no tail of a longer old text stays behind: 16 bytes written
  // to a 520-byte column clear the other 504. `size` must not exceed the column's width, or the
  // subtraction would wrap.
  std::memset(field + size, 0, column.width - size);
  // On the client side, only a column that lies before osInfo brings the group check with it. A
  // write to the OS or AV part therefore succeeds even if the client's group has been removed.
  const bool carriesGroup =
      &side == &s.d().rpClients || column.offset < offsetof(CLIENTTABLEREC, osInfo);
  // Looks at the changed copy, so when the column written is the group ID itself, it is the new
  // group that must exist.
  if (carriesGroup && !s.d().HasGroup(rec.caInfo.wGroupID)) return s.Finish(kDbErrorNoGroup);
  if (s.faulted()) return s.Finish();
  *stored = rec;
  return s.Finish();
}

std::u16string ComputerName(const CLIENTTABLEREC& rec) {
  return Units(rec.caInfo.wszComputerName, CLIENT_NAME_CCH);
}

}  // namespace
}  // namespace roster_test

using roster_test::Session;
using Impl = roster_test::ClientDbDouble::Impl;
namespace d = roster_test;

extern "C" {

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetClientRecordCount(DWORD* pCount, DWORD* pdwError) {
  // The name is the key by which Fail, Before, LeaveUnwritten and CallsTo find this call, so it
  // has to match the exported name letter for letter.
  Session s("DBGetClientRecordCount", pdwError);
  return d::Count(s, s.d().clients, pCount);
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBInsertClientRecord(const CLIENTTABLEREC* pRec,
                                                       DWORD* pdwError) {
  Session s("DBInsertClientRecord", pdwError);
  return d::Insert(s, s.d().clients, pRec);
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBUpdateClientRecord(const char* pcszGuid,
                                                       const CLIENTTABLEREC* pRec, BOOLEAN bFlag,
                                                       DWORD* pdwError) {
  Session s("DBUpdateClientRecord", pdwError);
  // The flag goes into the log and has no effect on what is stored.
  s.call().flag = bFlag != 0;
  return d::Replace(s, s.d().clients, pcszGuid, pRec);
}

// The bracket is taken before the call's session, so that a thread waiting
// for it holds nothing else of the double.
static BOOLEAN BeginLevel(const char* name, DWORD* pdwError) {
  // This variable hides the namespace alias d, but d::kBad below still works: a name in front of
  // :: is looked up among namespaces and types only.
  Impl& d = roster_test::Db().impl();
  // Another thread's begin blocks here until the outermost end. The thread that holds the bracket
  // passes, as the mutex is recursive, which is what makes nested levels possible. Calls made
  // without a begin do not wait for it.
  d.bracket.lock();
  Session s(name, pdwError);
  if (s.faulted() || !pdwError) {
    // A begin that failed leaves no level open and must not be followed by an end, so the lock
    // just taken is given back.
    d.bracket.unlock();
    return s.Finish(pdwError ? 0 : d::kBad);
  }
  // Taken at inner levels as well, so an inner rollback undoes only what was done since its own
  // begin.
  d.levels.push_back({d.clients, d.rpClients, d.groups, d.actions, d.devices});
  return s.Finish();
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBBeginTransaction(DWORD* pdwError) {
  return BeginLevel("DBBeginTransaction", pdwError);
}
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBBeginReadTransaction(DWORD* pdwError) {
  // Does the same as an ordinary begin, snapshot and exclusion included. Only the logged name
  // differs.
  return BeginLevel("DBBeginReadTransaction", pdwError);
}

// An injected failure rolls the level back, as a failed commit does.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBEndTransaction(BOOLEAN bCommit, DWORD* pdwError) {
  Impl& d = roster_test::Db().impl();
  Session s("DBEndTransaction", pdwError);
  s.call().flag = bCommit != 0;
  // Returns before a level is closed: the transaction stays open and the bracket stays held.
  if (!pdwError) return s.Finish(d::kBad);
  // Without an open level there is no state to restore and no lock to release; unlocking a mutex
  // that is not held is undefined.
  if (d.levels.empty()) return s.Finish(kDbErrorNoTransaction);
  // A commit only drops the snapshot, because the changes are already in place. An outer rollback
  // still undoes an inner commit: begin, insert A, begin, insert B, commit, roll back restores the
  // outer snapshot, and both A and B are gone.
  if (bCommit == 0 || s.faulted()) {
    d.clients = std::move(d.levels.back().clients);
    d.rpClients = std::move(d.levels.back().rpClients);
    d.groups = std::move(d.levels.back().groups);
    d.actions = std::move(d.levels.back().actions);
    d.devices = std::move(d.levels.back().devices);
  }
  d.levels.pop_back();
  // Has to run on the thread that made the begin, since a recursive mutex belongs to the thread
  // that locked it.
  d.bracket.unlock();
  return s.Finish();
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetClientInfo(const char* pcszGuid, CAINFO* pInfo,
                                                  DWORD* pdwError) {
  return d::GetPart("DBGetClientInfo", pcszGuid, pInfo, pdwError);
}
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetOSInfo(const char* pcszGuid, OSINFO* pInfo,
                                              DWORD* pdwError) {
  return d::GetPart("DBGetOSInfo", pcszGuid, pInfo, pdwError);
}
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetAVInfo(const char* pcszGuid, AVINFO* pInfo,
                                              DWORD* pdwError) {
  return d::GetPart("DBGetAVInfo", pcszGuid, pInfo, pdwError);
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBSetClientInfo(const char* pcszGuid, const CAINFO* pInfo,
                                                  DWORD* pdwError) {
  Session s("DBSetClientInfo", pdwError);
  return d::SetPart(s, pcszGuid, pInfo);
}
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBSetClientInfoEx(const char* pcszGuid, const CAINFO* pInfo,
                                                    DWORD dwValue, DWORD* pdwError) {
  Session s("DBSetClientInfoEx", pdwError);
  // Only logged; the write itself is the same as in DBSetClientInfo.
  s.call().value = dwValue;
  return d::SetPart(s, pcszGuid, pInfo);
}
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBSetOSInfo(const char* pcszGuid, const OSINFO* pInfo,
                                              DWORD* pdwError) {
  Session s("DBSetOSInfo", pdwError);
  return d::SetPart(s, pcszGuid, pInfo);
}
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBSetAVInfo(const char* pcszGuid, const AVINFO* pInfo,
                                              DWORD* pdwError) {
  Session s("DBSetAVInfo", pdwError);
  return d::SetPart(s, pcszGuid, pInfo);
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBDeleteClientRecord(const char* pcszGuid, DWORD* pdwError) {
  Session s("DBDeleteClientRecord", pdwError);
  return d::Remove(s, s.d().clients, pcszGuid);
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBDeleteAllClientRecords(DWORD* pdwError) {
  Session s("DBDeleteAllClientRecords", pdwError);
  // Actions go along with the clients, as they do when one client is deleted. Replication-side
  // records, groups and devices stay.
  if (!s.faulted()) {
    s.d().clients.clear();
    s.d().actions.clear();
  }
  return s.Finish();
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetClientRecordRange(DWORD dwFirst, DWORD dwLast,
                                                         CLIENTTABLEREC** ppList, DWORD* pdwCount,
                                                         DWORD* pdwError) {
  Session s("DBGetClientRecordRange", pdwError);
  s.call().args = {dwFirst, dwLast};
  if (!ppList || !pdwCount) return s.Finish(d::kBad);
  *ppList = nullptr;
  *pdwCount = 0;
  // The list pointer and count are already cleared here, so a caller that ignores the failure
  // finds no list instead of a stale one.
  if (dwFirst > dwLast) return s.Finish(d::kBad);
  if (s.faulted()) return s.Finish();
  const auto& clients = s.d().clients;
  std::vector<const CLIENTTABLEREC*> picked;
  // Both ends are included and counted from 0. With 5 clients, 3 to 9 gives the records at 3 and
  // 4; a range that starts at 5 gives success with count 0 and a null list.
  for (size_t i = dwFirst; i <= dwLast && i < clients.size(); ++i) picked.push_back(&clients[i]);
  if (picked.empty()) return s.Finish();  // an empty snapshot: no list
  // From here the list counts as outstanding until the caller gives it to
  // DBFreeClientTableRecords.
  CLIENTTABLEREC* list = s.d().Hand<CLIENTTABLEREC>(picked.size(), d::ListKind::kRecords);
  for (size_t i = 0; i < picked.size(); ++i) list[i] = *picked[i];
  *ppList = list;
  *pdwCount = static_cast<DWORD>(picked.size());
  return s.Finish();
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetClientsFor(DWORD dwKind, const void* pValue, DWORD cbValue,
                                                  DWORD dwFlag, CLIENTTABLEREC** ppList,
                                                  DWORD* pdwCount, DWORD* pdwError) {
  Session s("DBGetClientsFor", pdwError);
  // The raw arguments, pointers as numbers, are logged before any check, so a test can compare
  // them even for a refused call.
  s.call().args = {
      dwKind, reinterpret_cast<uintptr_t>(pValue), cbValue,
      dwFlag, reinterpret_cast<uintptr_t>(ppList), reinterpret_cast<uintptr_t>(pdwCount)};
  if (!ppList || !pdwCount) return s.Finish(d::kBad);
  *ppList = nullptr;
  *pdwCount = 0;
  DWORD error = 0;
  const auto picked = d::Select(s, dwKind, pValue, cbValue, dwFlag, &error);
  // Select's error and an injected fault share this exit. Finish prefers the fault's error, and no
  // list is allocated in either case.
  if (error != 0 || s.faulted()) return s.Finish(error);
  CLIENTTABLEREC* list = s.d().Hand<CLIENTTABLEREC>(picked.size(), d::ListKind::kRecords);
  for (size_t i = 0; i < picked.size(); ++i) list[i] = *picked[i];
  *ppList = list;
  *pdwCount = static_cast<DWORD>(picked.size());
  return s.Finish();
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBFreeClientTableRecords(CLIENTTABLEREC* pList) {
  Session s("DBFreeClientTableRecords", nullptr, /*takesError*/ false);
  s.call().args = {reinterpret_cast<uintptr_t>(pList)};
  // Freeing null succeeds unless a fault is due, and is not counted as a bad free.
  if (!pList) return s.FinishFree(true);
  // A free that is failed on purpose leaves the list allocated and registered: OutstandingLists()
  // still counts it and a second attempt can succeed.
  if (s.faulted()) return s.FinishFree(false);
  return s.FinishFree(s.d().Give(pList, d::ListKind::kRecords));
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetGroupDetails(WORD wGroupID, GROUPDETAILS* pDetails,
                                                    DWORD* pdwError) {
  Session s("DBGetGroupDetails", pdwError);
  s.call().value = wGroupID;
  if (!pDetails) return s.Finish(d::kBad);
  auto it = s.d().groups.find(wGroupID);
  // Groups are not created on demand; an unknown ID is reported as missing and the caller's buffer
  // is left alone.
  if (it == s.d().groups.end()) return s.Finish(d::kMissing);
  s.Output(pDetails, &it->second, sizeof(GROUPDETAILS));
  return s.Finish();
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBAddOrvStatisticsData(const WCHAR* pwszOSVersion,
                                                         DWORD* pdwError) {
  Session s("DBAddOrvStatisticsData", pdwError);
  s.call().args = {reinterpret_cast<uintptr_t>(pwszOSVersion)};
  if (!pwszOSVersion) return s.Finish(d::kBad);
  // At most a field's 260 units, as the library reads it.
  s.call().text = d::Units(pwszOSVersion, CLIENT_NAME_CCH);
  if (!s.faulted()) s.d().statistics.push_back(s.call().text);
  return s.Finish();
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetClientCountForDashbord(DWORD* pCounts,
                                                              DWORD dwThresholdHours,
                                                              DWORD* pdwError) {
  Session s("DBGetClientCountForDashbord", pdwError);
  s.call().value = dwThresholdHours;
  // The caller's buffer must have room for kDashboardCountCount values, as the call takes no size
  // for it.
  if (!pCounts) return s.Finish(d::kBad);
  std::array<DWORD, kDashboardCountCount> counts = {};
  // Counts set by the test win, and the threshold is then only logged.
  if (s.d().dashboard) {
    counts = *s.d().dashboard;
  } else {
    // Inactive: more whole hours than the threshold since the last
    // connection; attention: the stored dwStatus has 0x4 or 0x8.
    const int64_t now = d::WallClockNow();
    // With a threshold of 24 the limit is 25 * 3600 = 90000 seconds: a client last seen 89999
    // seconds ago is not yet inactive, one at 90000 is. The 64-bit arithmetic keeps the largest
    // threshold from overflowing.
    const int64_t limit = (static_cast<int64_t>(dwThresholdHours) + 1) * 3600;
    for (const CLIENTTABLEREC& rec : s.d().clients) {
      if (rec.caInfo.dwStatus & kDbStatusConnected) ++counts[kDashboardConnected];
      const auto seen = d::WallClockSeconds(rec.caInfo.stLastConnection.st);
      // A record whose last connection gives no usable time is not counted as inactive.
      if (seen && now - *seen >= limit) ++counts[kDashboardInactive];
      if (rec.caInfo.dwStatus & 0xCu) ++counts[kDashboardAttention];
    }
    // The total and the disconnected count come after the loop because the latter is a difference:
    // 10 clients with 4 connected leave 6. The inactive and attention counts are independent of
    // these, so one client may be in several.
    counts[kDashboardTotal] = static_cast<DWORD>(s.d().clients.size());
    counts[kDashboardDisconnected] = counts[kDashboardTotal] - counts[kDashboardConnected];
  }
  s.Output(pCounts, counts.data(), sizeof(DWORD) * kDashboardCountCount);
  return s.Finish();
}

// ---- replication side ----

ROSTER_EXPORT BOOLEAN ROSTER_CALL RpDBGetClientTableRecByGUID(const char* pcszGuid,
                                                              CLIENTTABLEREC* pRec,
                                                              DWORD* pdwError) {
  Session s("RpDBGetClientTableRecByGUID", pdwError);
  s.Guid(pcszGuid);
  if (!d::GoodGuid(pcszGuid) || !pRec) return s.Finish(d::kBad);
  CLIENTTABLEREC* rec = Impl::Find(s.d().rpClients, d::GuidKey(pcszGuid));
  if (!rec) return s.Finish(d::kMissing);
  s.Output(pRec, rec, sizeof(CLIENTTABLEREC));
  return s.Finish();
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL RpDBAddClientTableRecByGUID(const CLIENTTABLEREC* pRec,
                                                              DWORD* pdwError) {
  Session s("RpDBAddClientTableRecByGUID", pdwError);
  return d::Insert(s, s.d().rpClients, pRec);
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL RpDBUpdateClientTableRecByGUID(const char* pcszGuid,
                                                                 const CLIENTTABLEREC* pRec,
                                                                 DWORD* pdwError) {
  Session s("RpDBUpdateClientTableRecByGUID", pdwError);
  return d::Replace(s, s.d().rpClients, pcszGuid, pRec);
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL RpDBGetClientRecordCount(DWORD* pCount, DWORD* pdwError) {
  Session s("RpDBGetClientRecordCount", pdwError);
  return d::Count(s, s.d().rpClients, pCount);
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL RpDBDeleteClientRecord(const char* pcszGuid, DWORD* pdwError) {
  Session s("RpDBDeleteClientRecord", pdwError);
  return d::Remove(s, s.d().rpClients, pcszGuid);
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL RpDBMoveClientTableRecByGUIDs(const void* pvGuids,
                                                                DWORD* pdwError) {
  Session s("RpDBMoveClientTableRecByGUIDs", pdwError);
  s.call().args = {reinterpret_cast<uintptr_t>(pvGuids)};
  if (!pvGuids) return s.Finish(d::kBad);
  RPGUIDLIST list;
  std::memcpy(&list, pvGuids, sizeof(list));
  // A count of 0 needs no array and succeeds without moving anything.
  if (list.dwCount > 0 && !list.ppszGuids) return s.Finish(d::kBad);
  // All the GUIDs are checked before the first lookup, so a malformed one late in the list is
  // reported ahead of a missing record early in it.
  for (DWORD i = 0; i < list.dwCount; ++i) {
    if (!d::GoodGuid(list.ppszGuids[i])) return s.Finish(d::kBad);
  }
  // In turn on copies, all or nothing: a GUID named twice is gone the
  // second time; the moved record's group must exist.
  std::vector<CLIENTTABLEREC> clients = s.d().clients;
  std::vector<CLIENTTABLEREC> rp = s.d().rpClients;
  for (DWORD i = 0; i < list.dwCount; ++i) {
    const std::string key = d::GuidKey(list.ppszGuids[i]);
    // Points into the working copy `rp`, so the record must be copied to the client side before
    // Erase shifts or removes it below. The key is a string of its own and is not affected.
    const CLIENTTABLEREC* rec = Impl::Find(rp, key);
    if (!rec) return s.Finish(d::kMissing);
    if (!s.d().HasGroup(rec->caInfo.wGroupID)) return s.Finish(kDbErrorNoGroup);
    // A client with the same GUID is overwritten in its place, and its actions stay.
    if (CLIENTTABLEREC* stored = Impl::Find(clients, key)) {
      std::memcpy(static_cast<void*>(stored), rec, sizeof(CLIENTTABLEREC));
    } else {
      clients.push_back(*rec);
    }
    Impl::Erase(rp, key);
  }
  if (s.faulted()) return s.Finish();
  s.d().clients = std::move(clients);
  s.d().rpClients = std::move(rp);
  return s.Finish();
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL RpDBGetClientRecords(void* pvResult, const void* pvParam,
                                                       DWORD* pdwError) {
  Session s("RpDBGetClientRecords", pdwError);
  s.call().args = {reinterpret_cast<uintptr_t>(pvResult), reinterpret_cast<uintptr_t>(pvParam)};
  if (!pvResult || !pvParam) return s.Finish(d::kBad);
  RPCLIENTRECORDS result;
  result.dwCount = 0;
  result.pRecords = nullptr;
  // The empty result is written before the remaining checks, so a failure further down leaves the
  // caller with count 0 and a null list.
  std::memcpy(pvResult, &result, sizeof(result));
  RPCLIENTRECORDSPARAM param;
  std::memcpy(&param, pvParam, sizeof(param));
  const auto& side = s.d().rpClients;
  std::vector<const CLIENTTABLEREC*> picked;
  for (size_t i = param.dwFirst; i < side.size(); ++i) {
    // A maximum of 0 means no limit. With 10 records, first 4 and maximum 3, the records at 4, 5
    // and 6 are returned.
    if (param.dwMaxCount != 0 && picked.size() == param.dwMaxCount) break;
    picked.push_back(&side[i]);
  }
  // Nothing in range is an error here, whereas DBGetClientRecordRange answers an empty range with
  // success.
  if (picked.empty()) return s.Finish(d::kMissing);
  if (s.faulted()) return s.Finish();
  result.dwCount = static_cast<DWORD>(picked.size());
  // Registered as a record list, so DBFreeClientTableRecords is the call that takes it back.
  result.pRecords = s.d().Hand<CLIENTTABLEREC>(picked.size(), d::ListKind::kRecords);
  for (size_t i = 0; i < picked.size(); ++i) result.pRecords[i] = *picked[i];
  std::memcpy(pvResult, &result, sizeof(result));
  return s.Finish();
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL RpDBRemoveDuplicateClients(DWORD* pdwError) {
  Session s("RpDBRemoveDuplicateClients", pdwError);
  if (s.faulted()) return s.Finish();
  auto& rp = s.d().rpClients;
  auto& clients = s.d().clients;
  // Where a GUID is on both sides, the client-side record stays and the replication-side one goes,
  // without any comparison of their contents.
  rp.erase(std::remove_if(rp.begin(), rp.end(),
                          [&](const CLIENTTABLEREC& rec) {
                            return Impl::Find(clients, d::RecordKey(rec)) != nullptr;
                          }),
           rp.end());
  return s.Finish();
}

// ---- pass-through calls ----

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBIsClientExistInDomain(const void* pvClient,
                                                          const void* pvDomain, DWORD* pdwError) {
  Session s("DBIsClientExistInDomain", pdwError);
  s.call().args = {reinterpret_cast<uintptr_t>(pvClient), reinterpret_cast<uintptr_t>(pvDomain)};
  std::u16string client;
  std::u16string domain;
  if (!d::GoodName(pvClient, &client) || !d::GoodName(pvDomain, &domain)) {
    return s.Finish(d::kBad);
  }
  // Only the client name goes into the log as text; the domain can be told just by its logged
  // address.
  s.call().text = client;
  for (const CLIENTTABLEREC& rec : s.d().clients) {
    // Both names must match on the same record. The answer is the call's result: success if such a
    // client exists, kMissing if not.
    if (d::EqualFolded(d::ComputerName(rec), client) &&
        d::EqualFolded(d::Units(rec.caInfo.wszDomainName, CLIENT_NAME_CCH), domain)) {
      return s.Finish();
    }
  }
  return s.Finish(d::kMissing);
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetClientsInfoFor(DWORD dwKind, const void* pValue,
                                                      DWORD cbValue, void** ppInfo, DWORD* pdwCount,
                                                      DWORD* pdwError) {
  Session s("DBGetClientsInfoFor", pdwError);
  s.call().args = {dwKind, reinterpret_cast<uintptr_t>(pValue), cbValue,
                   reinterpret_cast<uintptr_t>(ppInfo), reinterpret_cast<uintptr_t>(pdwCount)};
  if (!ppInfo || !pdwCount) return s.Finish(d::kBad);
  *ppInfo = nullptr;
  *pdwCount = 0;
  DWORD error = 0;
  // No flag argument: kind 9 selects the clients with every bit.
  const auto picked = d::Select(s, dwKind, pValue, cbValue, 1, &error);
  if (error != 0 || s.faulted()) return s.Finish(error);
  CLIENTINFO* list = s.d().Hand<CLIENTINFO>(picked.size(), d::ListKind::kClientInfo);
  for (size_t i = 0; i < picked.size(); ++i) {
    const CAINFO& ca = picked[i]->caInfo;
    CLIENTINFO& info = list[i];
    // Zeroed first, because the new list is raw memory and the caller should not see leftovers in
    // bytes that the assignments below do not reach.
    std::memset(&info, 0, sizeof(info));
    std::memcpy(info.szClientGUID, ca.szClientGUID, sizeof(info.szClientGUID));
    std::memcpy(info.wszComputerName, ca.wszComputerName, sizeof(info.wszComputerName));
    std::memcpy(info.wszDomainName, ca.wszDomainName, sizeof(info.wszDomainName));
    info.dwIPAddress = ca.dwIPAddress;
    info.dwClientType = ca.dwClientType;
    info.dwStatus = ca.dwStatus;
    info.wGroupID = ca.wGroupID;
    info.wPolicyID = ca.wPolicyID;
    info.stLastConnection = ca.stLastConnection;
    std::memcpy(info.wszOSVersion, picked[i]->osInfo.wszOSVersion, sizeof(info.wszOSVersion));
  }
  *ppInfo = list;
  *pdwCount = static_cast<DWORD>(picked.size());
  return s.Finish();
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBFreeClientInfo(void* pInfo) {
  Session s("DBFreeClientInfo", nullptr, /*takesError*/ false);
  s.call().args = {reinterpret_cast<uintptr_t>(pInfo)};
  if (!pInfo) return s.FinishFree(true);
  if (s.faulted()) return s.FinishFree(false);
  // A list from DBGetClientsFor is refused here, since it was registered as records: it counts as
  // a bad free and stays allocated.
  return s.FinishFree(s.d().Give(pInfo, d::ListKind::kClientInfo));
}

// One entry per OS text that DBAddOrvStatisticsData has seen, counted over
// the clients as they are now.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetOrvStatisticsData(void** ppOrvStatData, DWORD* pdwError) {
  Session s("DBGetOrvStatisticsData", pdwError);
  s.call().args = {reinterpret_cast<uintptr_t>(ppOrvStatData)};
  if (!ppOrvStatData) return s.Finish(d::kBad);
  if (s.faulted()) return s.Finish();
  std::vector<std::u16string> texts;
  for (const std::u16string& t : s.d().statistics) {
    // Texts are compared exactly, letter case included, and keep the order in which they were
    // first added.
    if (std::find(texts.begin(), texts.end(), t) == texts.end()) texts.push_back(t);
  }
  // The block is the header followed by the entries in one allocation. Room for one entry is kept
  // even when there is no text, so the block is not smaller than a header with a single entry.
  const size_t bytes = offsetof(ORVSTATISTICSDATA, aEntry) +
                       sizeof(ORVSTATENTRY) * std::max<size_t>(texts.size(), 1);
  uint8_t* block = s.d().Hand<uint8_t>(bytes, d::ListKind::kStatistics);
  std::memset(block, 0, bytes);
  const DWORD count = static_cast<DWORD>(texts.size());
  std::memcpy(block, &count, sizeof(count));
  for (size_t i = 0; i < texts.size(); ++i) {
    ORVSTATENTRY entry;
    std::memset(&entry, 0, sizeof(entry));
    // At most 259 units are copied, so the zero left by the memset always ends the text. A text of
    // the full 260 units loses its last one in the entry, but is matched against the clients
    // whole.
    std::memcpy(entry.wszOSVersion, texts[i].data(),
                std::min(texts[i].size(), size_t{CLIENT_NAME_CCH - 1}) * sizeof(WCHAR));
    for (const CLIENTTABLEREC& rec : s.d().clients) {
      // A text that no client has now still gets its entry, with all counts 0. The three narrower
      // counts below are independent of one another, so one client can raise them all.
      if (d::Units(rec.osInfo.wszOSVersion, CLIENT_NAME_CCH) != texts[i]) continue;
      ++entry.dwClientCount;
      if (rec.caInfo.dwStatus & kDbStatusConnected) ++entry.dwConnectedCount;
      if (rec.avInfo.wAVFlags & AV_FLAG_PRODUCT_PRESENT) ++entry.dwProtectedCount;
      if (rec.caInfo.dwStatus & CS_DB_WRITE_FLAG_B) ++entry.dwFlaggedCount;
    }
    std::memcpy(block + offsetof(ORVSTATISTICSDATA, aEntry) + i * sizeof(ORVSTATENTRY), &entry,
                sizeof(entry));
  }
  *ppOrvStatData = block;
  return s.Finish();
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBFreeOrvStatisticsData(void* pOrvStatData, DBARG arg2,
                                                          DWORD* pdwError) {
  Session s("DBFreeOrvStatisticsData", pdwError);
  s.call().args = {reinterpret_cast<uintptr_t>(pOrvStatData), arg2};
  // Null is an error in this free call, while the other free calls accept it. The second argument
  // is only logged.
  if (!pOrvStatData) return s.Finish(d::kBad);
  if (s.faulted()) return s.Finish();
  return s.Finish(s.d().Give(pOrvStatData, d::ListKind::kStatistics) ? 0 : d::kBad);
}

// (GUID, column name, value): a fixed column reads exactly its width, a
// text column a text terminated within its field, which is cleared behind it.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBSetClientDataByColumn(DBARG arg1, DBARG arg2, DBARG arg3,
                                                          DWORD* pdwError) {
  Session s("DBSetClientDataByColumn", pdwError);
  s.call().args = {arg1, arg2, arg3};
  const char* guid = reinterpret_cast<const char*>(arg1);
  s.Guid(guid);
  const d::ColumnField* column = d::FindColumnField(reinterpret_cast<const char*>(arg2));
  const void* value = reinterpret_cast<const void*>(arg3);
  if (!d::GoodGuid(guid) || !column || !value) return s.Finish(d::kBad);
  // The column's width is the most that may be read from the caller's value. A result of 0 means
  // the value is not acceptable for the column.
  const size_t size = d::ColumnValueBytes(*column, value, column->width);
  if (size == 0) return s.Finish(d::kBad);
  return d::SetColumn(s, s.d().clients, guid, *column, value, size);
}

// (GUID, column name, buffer size, buffer, DWORD* bytes written or 0), on
// the replication side. A text comes with its terminator (a whole
// unterminated field as it is); a buffer too small gets nothing, but the
// size needed is told.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBRPGetClientData(DBARG arg1, DBARG arg2, DBARG arg3, DBARG arg4,
                                                    DBARG arg5, DWORD* pdwError) {
  Session s("DBRPGetClientData", pdwError);
  s.call().args = {arg1, arg2, arg3, arg4, arg5};
  const char* guid = reinterpret_cast<const char*>(arg1);
  s.Guid(guid);
  const d::ColumnField* column = d::FindColumnField(reinterpret_cast<const char*>(arg2));
  auto* buffer = reinterpret_cast<uint8_t*>(arg4);
  if (!d::GoodGuid(guid) || !column || !buffer || arg3 > 0xFFFFFFFFu) return s.Finish(d::kBad);
  const CLIENTTABLEREC* rec = Impl::Find(s.d().rpClients, d::GuidKey(guid));
  if (!rec) return s.Finish(d::kMissing);
  const uint8_t* field = reinterpret_cast<const uint8_t*>(rec) + column->offset;
  size_t size = d::ColumnValueBytes(*column, field, column->width);
  // Here a size of 0 is no error: the stored field has no terminator, so all of it is returned.
  if (size == 0) size = column->width;
  // Stops before either output is written, so a fault's writeBytes has no effect on this call.
  if (s.faulted()) return s.Finish();
  const DWORD needed = static_cast<DWORD>(size);
  // The size is reported before it is compared, so a caller can ask again with enough room: a
  // 16-byte value and a 10-byte buffer give 16 here and then kDbErrorBufferTooSmall.
  if (arg5 != 0) std::memcpy(reinterpret_cast<void*>(arg5), &needed, sizeof(needed));
  if (size > arg3) return s.Finish(kDbErrorBufferTooSmall);
  s.Output(buffer, field, size);
  return s.Finish();
}

// (GUID, column name, value size, value, reserved), on the replication side.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBRPSetClientData(DBARG arg1, DBARG arg2, DBARG arg3, DBARG arg4,
                                                    DBARG arg5, DWORD* pdwError) {
  Session s("DBRPSetClientData", pdwError);
  s.call().args = {arg1, arg2, arg3, arg4, arg5};
  const char* guid = reinterpret_cast<const char*>(arg1);
  s.Guid(guid);
  const d::ColumnField* column = d::FindColumnField(reinterpret_cast<const char*>(arg2));
  const void* value = reinterpret_cast<const void*>(arg4);
  if (!d::GoodGuid(guid) || !column || !value || arg3 > 0xFFFFFFFFu) return s.Finish(d::kBad);
  // A fixed column takes exactly its width.
  if (column->form == d::FieldForm::kFixed && arg3 != column->width) return s.Finish(d::kBad);
  const size_t size = d::ColumnValueBytes(*column, value, arg3);
  if (size == 0) return s.Finish(d::kBad);
  // The fifth argument plays no part in the write; it is only logged.
  return d::SetColumn(s, s.d().rpClients, guid, *column, value, size);
}

// (const CLIENTACTIONINFO*, DWORD* action ID or 0): a new action of the
// client the record names; its dwActionID is not read.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBSetClientActionInfo(DBARG arg1, DBARG arg2, DWORD* pdwError) {
  Session s("DBSetClientActionInfo", pdwError);
  s.call().args = {arg1, arg2};
  if (arg1 == 0) return s.Finish(d::kBad);
  CLIENTACTIONINFO action;
  std::memcpy(&action, reinterpret_cast<const void*>(arg1), sizeof(action));
  // Logged as the caller gave it. The ID assigned further down is in the stored action and not in
  // this copy.
  s.Data(&action, sizeof(action));
  s.call().guid = std::string(action.szClientGUID, strnlen(action.szClientGUID, CLIENT_GUID_CB));
  if (!std::memchr(action.szClientGUID, 0, CLIENT_GUID_CB)) return s.Finish(d::kBad);
  if (!Impl::Find(s.d().clients, d::GuidKey(action.szClientGUID))) return s.Finish(d::kMissing);
  if (s.faulted()) return s.Finish();
  // Assigned only after the checks and the fault test, so a refused call uses up no ID. The first
  // one after Reset is 1.
  action.dwActionID = s.d().nextActionID++;
  s.d().actions.push_back(action);
  if (arg2 != 0) std::memcpy(reinterpret_cast<void*>(arg2), &action.dwActionID, sizeof(DWORD));
  return s.Finish();
}

// (action ID, new status), both 32-bit values.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBUpdateClientActionStatus(DBARG arg1, DBARG arg2,
                                                             DWORD* pdwError) {
  Session s("DBUpdateClientActionStatus", pdwError);
  s.call().args = {arg1, arg2};
  s.call().value = static_cast<DWORD>(arg1);
  // The arguments may be wider than 32 bits. Without this check, a status with high bits set would
  // be cut silently when it is stored.
  if (arg1 > 0xFFFFFFFFu || arg2 > 0xFFFFFFFFu) return s.Finish(d::kBad);
  for (CLIENTACTIONINFO& action : s.d().actions) {
    if (action.dwActionID != arg1) continue;
    // An injected fault leaves the status as it was, and Finish reports the fault's error.
    if (!s.faulted()) action.dwStatus = static_cast<DWORD>(arg2);
    return s.Finish();
  }
  return s.Finish(d::kMissing);
}

// The computer's devices are replaced as a whole; an empty vector clears
// them. The vector must span a whole number of DEVICEINFOs.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBWriteEnumeratedDevicesByComputer(const void* pDevices,
                                                                     DWORD* pdwError) {
  Session s("DBWriteEnumeratedDevicesByComputer", pdwError);
  s.call().args = {reinterpret_cast<uintptr_t>(pDevices)};
  if (!pDevices) return s.Finish(d::kBad);
  ENUMERATEDDEVICES devices;
  std::memcpy(&devices, pDevices, sizeof(devices));
  s.Data(&devices, sizeof(devices));
  const auto first = reinterpret_cast<uintptr_t>(devices.vtDeviceInfo.pFirst);
  const auto last = reinterpret_cast<uintptr_t>(devices.vtDeviceInfo.pLast);
  // Both pointers null is a valid empty vector. One null, an end before its start, or a span that
  // is no multiple of the element size is refused before anything is read through them.
  if ((first == 0) != (last == 0) || last < first || (last - first) % sizeof(DEVICEINFO) != 0) {
    return s.Finish(d::kBad);
  }
  std::u16string name;
  if (!d::GoodName(
          reinterpret_cast<const uint8_t*>(pDevices) + offsetof(ENUMERATEDDEVICES, wszComputerName),
          &name)) {
    return s.Finish(d::kBad);
  }
  s.call().text = name;
  const size_t count = (last - first) / sizeof(DEVICEINFO);
  // Tested before the old list is removed, so a failed write leaves the computer's earlier devices
  // in place.
  if (s.faulted()) return s.Finish();
  std::vector<DEVICEINFO> list(count);
  // For an empty vector both pointers may be null, and memcpy must not be given a null pointer
  // even for 0 bytes.
  if (count > 0) {
    std::memcpy(static_cast<void*>(list.data()), reinterpret_cast<const void*>(first),
                count * sizeof(DEVICEINFO));
  }
  auto& all = s.d().devices;
  all.erase(std::remove_if(all.begin(), all.end(),
                           [&](const auto& entry) { return d::EqualFolded(entry.first, name); }),
            all.end());
  // An empty list is not stored, so a later DBGetEnumeratedDevicesByComputer reports the computer
  // as missing and does not return an empty list.
  if (!list.empty()) all.emplace_back(name, std::move(list));
  return s.Finish();
}

// ---- seeding and read-back calls of the console's tools ----

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBAddGroup(const GROUPDETAILS* pDetails, DWORD* pdwError) {
  Session s("DBAddGroup", pdwError);
  s.Data(pDetails, sizeof(GROUPDETAILS));
  if (!pDetails) return s.Finish(d::kBad);
  s.call().value = pDetails->wGroupID;
  // An existing group is not overwritten; changing one is left to DBSetGroupDetails, which in turn
  // refuses an unknown ID.
  if (s.d().groups.count(pDetails->wGroupID)) return s.Finish(d::kExists);
  if (!s.faulted()) s.d().groups[pDetails->wGroupID] = *pDetails;
  return s.Finish();
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBSetGroupDetails(const GROUPDETAILS* pDetails, DWORD* pdwError) {
  Session s("DBSetGroupDetails", pdwError);
  s.Data(pDetails, sizeof(GROUPDETAILS));
  if (!pDetails) return s.Finish(d::kBad);
  s.call().value = pDetails->wGroupID;
  if (!s.d().groups.count(pDetails->wGroupID)) return s.Finish(d::kMissing);
  if (!s.faulted()) s.d().groups[pDetails->wGroupID] = *pDetails;
  return s.Finish();
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBDeleteGroup(WORD wGroupID, DWORD* pdwError) {
  Session s("DBDeleteGroup", pdwError);
  s.call().value = wGroupID;
  if (!s.d().groups.count(wGroupID)) return s.Finish(d::kMissing);
  // Records of either side keep a group in use, so a replication-side record alone is enough to
  // block the deletion.
  if (s.d().GroupInUse(wGroupID)) return s.Finish(kDbErrorGroupInUse);
  if (!s.faulted()) s.d().groups.erase(wGroupID);
  return s.Finish();
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBInsertClientRecords(const CLIENTTABLEREC* pRecs, DWORD dwCount,
                                                        DWORD* pdwError) {
  Session s("DBInsertClientRecords", pdwError);
  s.call().value = dwCount;
  if (!pRecs) return s.Finish(d::kBad);
  // GUIDs are checked for the whole batch first. A count of 0 with a non-null pointer then
  // succeeds and stores nothing.
  for (DWORD i = 0; i < dwCount; ++i) {
    if (!d::GoodRecordGuid(&pRecs[i])) return s.Finish(d::kBad);
  }
  // All or nothing, the records in turn: the first refusal names the error.
  std::vector<CLIENTTABLEREC> clients = s.d().clients;
  for (DWORD i = 0; i < dwCount; ++i) {
    // Tested against the growing copy, so a GUID that occurs twice within the batch is refused as
    // existing at its second place, and none of the batch is stored.
    if (DWORD error = d::InsertError(s.d(), clients, pRecs[i])) return s.Finish(error);
    clients.push_back(pRecs[i]);
  }
  if (s.faulted()) return s.Finish();
  s.d().clients = std::move(clients);
  return s.Finish();
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetClientActionInfo(DWORD dwActionID, CLIENTACTIONINFO* pAction,
                                                        DWORD* pdwError) {
  Session s("DBGetClientActionInfo", pdwError);
  s.call().value = dwActionID;
  if (!pAction) return s.Finish(d::kBad);
  for (const CLIENTACTIONINFO& action : s.d().actions) {
    if (action.dwActionID != dwActionID) continue;
    s.Output(pAction, &action, sizeof(action));
    return s.Finish();
  }
  return s.Finish(d::kMissing);
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetEnumeratedDevicesByComputer(const WCHAR* pwszComputerName,
                                                                   DEVICEINFO** ppList,
                                                                   DWORD* pdwCount,
                                                                   DWORD* pdwError) {
  Session s("DBGetEnumeratedDevicesByComputer", pdwError);
  if (!ppList || !pdwCount) return s.Finish(d::kBad);
  *ppList = nullptr;
  *pdwCount = 0;
  std::u16string name;
  // Checked after the out-values are cleared, so a refused name still leaves a null list and count
  // 0.
  if (!d::GoodName(pwszComputerName, &name)) return s.Finish(d::kBad);
  s.call().text = name;
  for (const auto& [stored, list] : s.d().devices) {
    if (!d::EqualFolded(stored, name)) continue;
    if (s.faulted()) return s.Finish();
    // A copy for the caller, to be returned through DBFreeEnumeratedDevices; a later write for the
    // same computer does not change it.
    DEVICEINFO* out = s.d().Hand<DEVICEINFO>(list.size(), d::ListKind::kDevices);
    if (!list.empty()) std::memcpy(out, list.data(), list.size() * sizeof(DEVICEINFO));
    *ppList = out;
    *pdwCount = static_cast<DWORD>(list.size());
    return s.Finish();
  }
  return s.Finish(d::kMissing);
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBFreeEnumeratedDevices(DEVICEINFO* pList) {
  Session s("DBFreeEnumeratedDevices", nullptr, /*takesError*/ false);
  s.call().args = {reinterpret_cast<uintptr_t>(pList)};
  if (!pList) return s.FinishFree(true);
  if (s.faulted()) return s.FinishFree(false);
  return s.FinishFree(s.d().Give(pList, d::ListKind::kDevices));
}

}  // extern "C"
