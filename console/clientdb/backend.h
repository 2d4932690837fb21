// The store behind the exported calls. The calls check their arguments and
// hand the rest to the calling thread's Backend; the SQLite one is the only
// implementation so far, and a backend on a database server would take its
// place behind the same interface. Every operation returns 0 or one of the
// kDbError values of outside/clientdb.h.
#ifndef ROSTER_CONSOLE_CLIENTDB_BACKEND_H_
#define ROSTER_CONSOLE_CLIENTDB_BACKEND_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "console/clientdb/client_query.h"
#include "console/clientdb/columns.h"
#include "console/clientdb/lists.h"
#include "outside/clientdb.h"

namespace clientdb {

enum class Side { kOrdinary, kReplication };
enum class SubRecord { kAgent, kOS, kAV };

// The sub-record a column lies in, and where that sub-record starts in a
// record.
inline SubRecord PartOf(const Column& column) {
  if (column.offset < offsetof(CLIENTTABLEREC, osInfo)) return SubRecord::kAgent;
  if (column.offset < offsetof(CLIENTTABLEREC, avInfo)) return SubRecord::kOS;
  return SubRecord::kAV;
}
inline const BYTE* PartBytes(const CLIENTTABLEREC& rec, SubRecord part) {
  static constexpr size_t kOffset[] = {offsetof(CLIENTTABLEREC, caInfo),
                                       offsetof(CLIENTTABLEREC, osInfo),
                                       offsetof(CLIENTTABLEREC, avInfo)};
  return reinterpret_cast<const BYTE*>(&rec) + kOffset[static_cast<int>(part)];
}

// A checked selector of DBGetClientsFor / DBGetClientsInfoFor.
struct Selector {
  DWORD kind;
  DWORD value;
  bool flag;  // kind 9 only
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Ordinary side.
  virtual DWORD CountClients(DWORD* count) = 0;
  virtual DWORD InsertClients(const CLIENTTABLEREC* recs, size_t count) = 0;
  virtual DWORD UpdateClient(std::string_view guid, const CLIENTTABLEREC& rec, bool attention) = 0;
  virtual DWORD GetSubRecord(std::string_view guid, SubRecord part, void* out) = 0;
  virtual DWORD SetSubRecord(std::string_view guid, SubRecord part, const void* in,
                             DWORD agentValue) = 0;
  virtual DWORD DeleteClient(std::string_view guid) = 0;
  virtual DWORD DeleteAllClients() = 0;
  // Records at positions first..last (inclusive) in insertion order.
  virtual DWORD GetClientRange(DWORD first, DWORD last, ListBuffer* records) = 0;
  // At most maxCount records added after the one whose key is *key (0: from
  // the first), in insertion order; *key becomes the last one's key.
  virtual DWORD GetClientsAfter(int64_t* key, DWORD maxCount, ListBuffer* records) = 0;
  virtual DWORD GetClientsFor(const Selector& selector, ListBuffer* records) = 0;
  // The list fields of the selected records (client_infos.cc): the same for
  // every store, built on GetClientsFor.
  DWORD GetClientInfosFor(const Selector& selector, ListBuffer* infos);
  // A page of the clients a query matches, and how many match, read in
  // one snapshot (sqlite_query.cc, pg_query.cc).
  virtual DWORD QueryClients(const ClientQuery& query, ListBuffer* records, DWORD* total) = 0;
  // DBGetDataVersion (sqlite_version.cc, pg_query.cc).
  virtual DWORD DataVersion(QWORD* version) = 0;
  virtual DWORD CountForDashboard(DWORD thresholdHours, DWORD counts[kDashboardCountCount]) = 0;
  virtual DWORD ClientExistsInDomain(std::u16string_view computer, std::u16string_view domain) = 0;

  // One field of a record, either side.
  virtual DWORD SetColumn(Side side, std::string_view guid, const Column& column, const void* value,
                          size_t size) = 0;
  // Copies the stored field, column.width bytes.
  virtual DWORD GetColumn(Side side, std::string_view guid, const Column& column, BYTE* field) = 0;

  // Groups.
  virtual DWORD GetGroup(WORD groupID, GROUPDETAILS* out) = 0;
  virtual DWORD AddGroup(const GROUPDETAILS& details) = 0;
  virtual DWORD SetGroup(const GROUPDETAILS& details) = 0;
  virtual DWORD DeleteGroup(WORD groupID) = 0;
  // Every group with its count of clients, by group ID (GROUPLISTENTRY).
  virtual DWORD ListGroups(ListBuffer* entries) = 0;
  // The dashboard's history (SUMMARYSNAPSHOT): its table is made with the
  // first snapshot, so a database without one simply has no history.
  virtual DWORD AddSnapshot(const SUMMARYSNAPSHOT& snapshot, int64_t dropBefore) = 0;
  virtual DWORD GetSnapshots(int64_t since, ListBuffer* entries) = 0;

  // Per-OS statistics.
  virtual DWORD RefreshOsStatistics(std::u16string_view osVersion) = 0;
  virtual DWORD GetOsStatistics(ListBuffer* entries) = 0;

  // Action records and enumerated devices.
  virtual DWORD AddAction(const CLIENTACTIONINFO& action, std::string_view guid,
                          DWORD* actionID) = 0;
  virtual DWORD UpdateActionStatus(DWORD actionID, DWORD status) = 0;
  virtual DWORD GetAction(DWORD actionID, CLIENTACTIONINFO* out) = 0;
  virtual DWORD WriteDevices(std::u16string_view computer, DWORD ipAddress, const BYTE* devices,
                             size_t count) = 0;
  virtual DWORD GetDevices(std::u16string_view computer, ListBuffer* devices) = 0;

  // Replication side.
  virtual DWORD RpCountClients(DWORD* count) = 0;
  virtual DWORD RpAddClient(std::string_view guid, const CLIENTTABLEREC& rec) = 0;
  virtual DWORD RpUpdateClient(std::string_view guid, const CLIENTTABLEREC& rec) = 0;
  virtual DWORD RpGetClient(std::string_view guid, CLIENTTABLEREC* out) = 0;
  virtual DWORD RpDeleteClient(std::string_view guid) = 0;
  // Positions first.. in insertion order, at most maxCount (0: no limit).
  virtual DWORD RpGetClients(DWORD first, DWORD maxCount, ListBuffer* records) = 0;
  virtual DWORD RpMoveToOrdinary(const std::vector<std::string_view>& guids) = 0;
  virtual DWORD RpRemoveDuplicates() = 0;

  // The caller's transaction bracket (DBBeginTransaction / DBEndTransaction).
  virtual DWORD BeginBracket() = 0;
  // A bracket for reads (DBBeginReadTransaction): one snapshot, no write lock.
  virtual DWORD BeginReadBracket() = 0;
  virtual DWORD EndBracket(bool commit) = 0;
  // 0, or why a call must not run: a bracket is open but the store has
  // rolled its transaction back, so the call would commit on its own.
  virtual DWORD CheckBracket() = 0;
  // Whether the calling thread has a bracket open: its connection is kept.
  virtual bool InBracket() const = 0;

  // The whole database, while others use it: copied into the file at
  // `path` (host spelling), which is replaced only when the copy is
  // complete; or replaced by the copy in the file at `path`.
  virtual DWORD Backup(const std::string& path) = 0;
  virtual DWORD Restore(const std::string& path) = 0;

  // The file was replaced under its path: leave nothing behind that the
  // new file could take for its own (SQLite: the old file's log, which is
  // named after the path). Called before the backend is closed.
  virtual void LeaveReplacedFile() {}

  // The backend reads its file as it was when opened (SQLite: immutable,
  // in a folder this process cannot write) until a write-ahead log appears
  // beside it, and is then opened again.
  virtual bool Frozen() const { return false; }
};

// The calling thread's backend for the console's current configuration
// folder: opened on first use, reopened when the folder changes or the
// process was forked. 0, or an error value.
DWORD AcquireBackend(Backend** backend);

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_BACKEND_H_
