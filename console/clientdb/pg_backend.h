// The PostgreSQL backend: one server database shared by every console
// server, one connection per thread.
#ifndef ROSTER_CONSOLE_CLIENTDB_PG_BACKEND_H_
#define ROSTER_CONSOLE_CLIENTDB_PG_BACKEND_H_

#include <map>
#include <memory>
#include <string>

#include "console/clientdb/backend.h"
#include "console/clientdb/pg_connection.h"
#include "console/clientdb/position_cursor.h"

namespace clientdb {

// Connects with the libpq connection string. 0 or an error value.
DWORD OpenPgBackend(const std::string& conninfo, std::unique_ptr<Backend>* out);

class PgBackend final : public Backend {
 public:
  explicit PgBackend(std::unique_ptr<PgConnection> connection)
      : connection_(std::move(connection)) {}

  DWORD CountClients(DWORD* count) override;
  DWORD InsertClients(const CLIENTTABLEREC* recs, size_t count) override;
  DWORD UpdateClient(std::string_view guid, const CLIENTTABLEREC& rec, bool attention) override;
  DWORD GetSubRecord(std::string_view guid, SubRecord part, void* out) override;
  DWORD SetSubRecord(std::string_view guid, SubRecord part, const void* in,
                     DWORD agentValue) override;
  DWORD DeleteClient(std::string_view guid) override;
  DWORD DeleteAllClients() override;
  DWORD GetClientRange(DWORD first, DWORD last, ListBuffer* records) override;
  DWORD GetClientsAfter(int64_t* key, DWORD maxCount, ListBuffer* records) override;
  DWORD GetClientsFor(const Selector& selector, ListBuffer* records) override;
  DWORD QueryClients(const ClientQuery& query, ListBuffer* records, DWORD* total) override;
  DWORD DataVersion(QWORD* version) override;
  DWORD CountForDashboard(DWORD thresholdHours, DWORD counts[kDashboardCountCount]) override;
  DWORD ClientExistsInDomain(std::u16string_view computer, std::u16string_view domain) override;

  DWORD SetColumn(Side side, std::string_view guid, const Column& column, const void* value,
                  size_t size) override;
  DWORD GetColumn(Side side, std::string_view guid, const Column& column, BYTE* field) override;

  DWORD GetGroup(WORD groupID, GROUPDETAILS* out) override;
  DWORD AddGroup(const GROUPDETAILS& details) override;
  DWORD SetGroup(const GROUPDETAILS& details) override;
  DWORD DeleteGroup(WORD groupID) override;
  DWORD ListGroups(ListBuffer* entries) override;
  DWORD AddSnapshot(const SUMMARYSNAPSHOT& snapshot, int64_t dropBefore) override;
  DWORD GetSnapshots(int64_t since, ListBuffer* entries) override;

  DWORD RefreshOsStatistics(std::u16string_view osVersion) override;
  DWORD GetOsStatistics(ListBuffer* entries) override;

  DWORD AddAction(const CLIENTACTIONINFO& action, std::string_view guid, DWORD* actionID) override;
  DWORD UpdateActionStatus(DWORD actionID, DWORD status) override;
  DWORD GetAction(DWORD actionID, CLIENTACTIONINFO* out) override;
  DWORD WriteDevices(std::u16string_view computer, DWORD ipAddress, const BYTE* devices,
                     size_t count) override;
  DWORD GetDevices(std::u16string_view computer, ListBuffer* devices) override;

  DWORD RpCountClients(DWORD* count) override;
  DWORD RpAddClient(std::string_view guid, const CLIENTTABLEREC& rec) override;
  DWORD RpUpdateClient(std::string_view guid, const CLIENTTABLEREC& rec) override;
  DWORD RpGetClient(std::string_view guid, CLIENTTABLEREC* out) override;
  DWORD RpDeleteClient(std::string_view guid) override;
  DWORD RpGetClients(DWORD first, DWORD maxCount, ListBuffer* records) override;
  DWORD RpMoveToOrdinary(const std::vector<std::string_view>& guids) override;
  DWORD RpRemoveDuplicates() override;

  DWORD Backup(const std::string& path) override;
  DWORD Restore(const std::string& path) override;

  DWORD BeginBracket() override;
  DWORD BeginReadBracket() override;
  DWORD EndBracket(bool commit) override;
  DWORD CheckBracket() override;
  bool InBracket() const override { return connection_->bracketDepth() > 0; }

 private:
  // One statement each, no transaction of their own. `key`: PgGuidKey.
  DWORD InsertOne(const std::string& key, const CLIENTTABLEREC& rec);
  DWORD UpdateOne(const std::string& key, const CLIENTTABLEREC& rec, const bool* attention);
  // Stores one sub-record; a null agentValue keeps the stored one.
  DWORD WritePart(const std::string& key, SubRecord part, const void* in, const DWORD* agentValue);
  DWORD ReadWhole(Side side, const std::string& key, CLIENTTABLEREC* out);
  DWORD RpRead(const std::string& key, CLIENTTABLEREC* out);
  DWORD RpWrite(const std::string& key, const CLIENTTABLEREC& rec);
  DWORD RpDelete(const std::string& key);
  DWORD Count(PgStmtId id, DWORD* count);
  // Runs a statement that changes rows: kDbErrorNoRecord when none changed.
  DWORD RunChanging(PgStmtId id, const PgParams& params);
  // The same for a write that also requires the record's group: when no
  // row changed, kDbErrorNoGroup if `clientProbe` finds the client.
  DWORD RunGroupChecked(PgStmtId id, const PgParams& params, PgStmtId clientProbe,
                        const std::string& key);
  // Whether `probe` ($1 bound to `key` or the ID) finds a row.
  DWORD Probe(PgStmtId probe, const PgParams& params, bool* found);
  // Appends a CLIENTTABLEREC per row of the three sub-record columns.
  DWORD CollectRecords(PgStmtId id, const PgParams& params, ListBuffer* records);
  // Appends a CLIENTTABLEREC per row of columns 0..2.
  DWORD AppendRecords(const PgResult& result, ListBuffer* records);

  std::unique_ptr<PgConnection> connection_;
  PositionCursor cursor_;
  // The OS texts this connection stamped, with the second of the stamp.
  static constexpr size_t kStampsKept = 64;
  std::map<std::string, int64_t> stamped_;
};

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_PG_BACKEND_H_
