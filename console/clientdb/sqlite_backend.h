// The SQLite backend: one database file, one connection per thread.
#ifndef ROSTER_CONSOLE_CLIENTDB_SQLITE_BACKEND_H_
#define ROSTER_CONSOLE_CLIENTDB_SQLITE_BACKEND_H_

#include <map>
#include <memory>
#include <string>

#include "console/clientdb/backend.h"
#include "console/clientdb/connection.h"
#include "console/clientdb/position_cursor.h"

namespace clientdb {

// Opens the database file at `path` (UTF-8). 0 or an error value.
DWORD OpenSqliteBackend(const std::string& path, std::unique_ptr<Backend>* out);

class SqliteBackend final : public Backend {
 public:
  explicit SqliteBackend(std::unique_ptr<Connection> connection)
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

  DWORD BeginBracket() override;
  DWORD BeginReadBracket() override;
  DWORD EndBracket(bool commit) override;
  DWORD CheckBracket() override;
  bool InBracket() const override { return connection_->bracketDepth() > 0; }
  DWORD Backup(const std::string& path) override;
  DWORD Restore(const std::string& path) override;
  void LeaveReplacedFile() override;
  bool Frozen() const override { return connection_->frozen(); }

 private:
  // One statement each, no transaction of their own.
  DWORD InsertOne(std::string_view guid, const CLIENTTABLEREC& rec);
  DWORD UpdateOne(std::string_view guid, const CLIENTTABLEREC& rec, const bool* attention);
  // Stores one sub-record; a null agentValue keeps the stored one.
  DWORD WritePart(std::string_view guid, SubRecord part, const void* in, const DWORD* agentValue);
  DWORD ReadWhole(Side side, std::string_view guid, CLIENTTABLEREC* out);
  DWORD Count(StmtId id, DWORD* count);
  // Runs a statement that changes rows: kDbErrorNoRecord when none changed.
  DWORD RunChanging(Statement& statement);
  // The same for a write that also requires the record's group: when no row
  // changed, kDbErrorNoGroup if `clientProbe` finds the client.
  DWORD RunGroupChecked(Statement& statement, StmtId clientProbe, std::string_view guid);
  // Appends a CLIENTTABLEREC per row; the sub-records start at `firstColumn`.
  DWORD CollectRecords(Statement& statement, int firstColumn, ListBuffer* records);
  // Positions (sqlite_positions.cc).
  DWORD ReadMarks(ChangeMarks* marks);
  DWORD ReadPositions(StmtId id, uint64_t skip, uint64_t count, int64_t after, ListBuffer* records,
                      int64_t* lastKey);
  // The query of a selector and the value to bind at ?1.
  static StmtId SelectorQuery(const Selector& selector, int64_t* value);

  std::unique_ptr<Connection> connection_;
  PositionCursor cursor_;
  // The OS rows this connection stamped, by stored text, with the second.
  static constexpr size_t kStampsKept = 64;
  std::map<std::string, int64_t> stamped_;
};

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_SQLITE_BACKEND_H_
