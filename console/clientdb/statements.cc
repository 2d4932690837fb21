#include "console/clientdb/statements.h"

namespace clientdb {

#define RECORD_COLUMNS "cainfo, osinfo, avinfo FROM clients "
// A client goes only into a group that exists (?10 is its group ID); a
// write that changes no row tells why afterwards.
#define GROUP_10_EXISTS "EXISTS (SELECT 1 FROM groups WHERE group_id = ?10)"
#define IN_GROUP_10 "WHERE " GROUP_10_EXISTS

// An unbound parameter is NULL: coalesce(?N, column) keeps what is stored.
const char* const kStatementSql[kStmtCount] = {
    /* kStmtBegin */ "BEGIN IMMEDIATE",
    // A snapshot from the first read on, and no lock before it.
    /* kStmtBeginRead */ "BEGIN DEFERRED",
    /* kStmtCommit */ "COMMIT",
    /* kStmtRollback */ "ROLLBACK",
    /* kStmtSavepoint */ "SAVEPOINT nested",
    /* kStmtRelease */ "RELEASE nested",
    /* kStmtRollbackTo */ "ROLLBACK TO nested",
    /* kStmtCountClients */ "SELECT count(*) FROM clients",
    /* kStmtInsertClient */
    ("INSERT INTO clients(guid, computer_name, domain_name, name_order, client_type, status, "
     "connected, group_id, offline_task, last_connection, os_version, av_flags, av_flags_a, "
     "attention, agent_value, last_update, new_viruses, prev_viruses, cainfo, osinfo, avinfo) "
     "SELECT ?1, ?5, ?6, ?18, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?19, ?20, ?21, "
     "?2, ?3, ?4 " IN_GROUP_10),
    /* kStmtUpdateClient */
    ("UPDATE clients SET computer_name = ?5, domain_name = ?6, name_order = ?18, client_type = ?7, "
     "status = ?8, connected = ?9, group_id = ?10, offline_task = ?11, last_connection = ?12, "
     "os_version = ?13, av_flags = ?14, av_flags_a = ?15, attention = coalesce(?16, attention), "
     "last_update = ?19, new_viruses = ?20, prev_viruses = ?21, "
     "cainfo = ?2, osinfo = ?3, avinfo = ?4 WHERE guid = ?1 AND " GROUP_10_EXISTS),
    /* kStmtGetAgent */ "SELECT cainfo FROM clients WHERE guid = ?1",
    /* kStmtGetOS */ "SELECT osinfo FROM clients WHERE guid = ?1",
    /* kStmtGetAV */ "SELECT avinfo FROM clients WHERE guid = ?1",
    /* kStmtGetRecord */ ("SELECT " RECORD_COLUMNS "WHERE guid = ?1"),
    /* kStmtSetAgent */
    ("UPDATE clients SET computer_name = ?5, domain_name = ?6, name_order = ?18, client_type = ?7, "
     "status = ?8, connected = ?9, group_id = ?10, offline_task = ?11, last_connection = ?12, "
     "agent_value = coalesce(?17, agent_value), cainfo = ?2 WHERE guid = ?1 AND " GROUP_10_EXISTS),
    /* kStmtSetOS */ "UPDATE clients SET os_version = ?13, osinfo = ?3 WHERE guid = ?1",
    /* kStmtSetAV */
    ("UPDATE clients SET av_flags = ?14, av_flags_a = ?15, last_update = ?19, new_viruses = ?20, "
     "prev_viruses = ?21, avinfo = ?4 WHERE guid = ?1"),
    /* kStmtDeleteClient */ "DELETE FROM clients WHERE guid = ?1",
    /* kStmtDeleteAllClients */ "DELETE FROM clients",
    // The rowid (column 3) is where the next range read goes on from.
    /* kStmtClientRange */
    "SELECT cainfo, osinfo, avinfo, rowid FROM clients ORDER BY rowid LIMIT ?2 OFFSET ?1",
    /* kStmtClientRangeAfter */
    ("SELECT cainfo, osinfo, avinfo, rowid FROM clients WHERE rowid > ?3 ORDER BY rowid "
     "LIMIT ?2 OFFSET ?1"),
    /* kStmtDataVersion */ "PRAGMA data_version",
    /* kStmtClientsByConnection */ ("SELECT " RECORD_COLUMNS "WHERE connected = ?1 ORDER BY rowid"),
    /* kStmtClientsByType */
    ("SELECT " RECORD_COLUMNS "WHERE (client_type & ?1) != 0 ORDER BY rowid"),
    /* kStmtClientsByGroup */ ("SELECT " RECORD_COLUMNS "WHERE group_id = ?1 ORDER BY rowid"),
    /* kStmtClientsWithFlags */
    ("SELECT " RECORD_COLUMNS "WHERE (av_flags_a & ?1) = ?1 ORDER BY rowid"),
    /* kStmtClientsWithoutFlags */
    ("SELECT " RECORD_COLUMNS "WHERE (av_flags_a & ?1) != ?1 ORDER BY rowid"),
    // Attention: dwStatus bit 0x4 or 0x8 as stored now, whichever call wrote it.
    /* kStmtDashboard */
    ("SELECT count(*), coalesce(sum(connected), 0), "
     "coalesce(sum(last_connection IS NOT NULL AND ?1 - last_connection >= ?2), 0), "
     "coalesce(sum((status & 12) != 0), 0) FROM clients"),
    // Through the name order's index (?3 the name's natural key: equal
    // names have equal keys), then the names themselves.
    /* kStmtClientInDomain */
    ("SELECT 1 FROM clients WHERE name_order = ?3 AND domain_name = ?2 AND computer_name = ?1 "
     "LIMIT 1"),
    /* kStmtGetGroup */ "SELECT details FROM groups WHERE group_id = ?1",
    /* kStmtInsertGroup */ "INSERT INTO groups(group_id, policy_id, details) VALUES(?1, ?2, ?3)",
    /* kStmtUpdateGroup */ "UPDATE groups SET policy_id = ?2, details = ?3 WHERE group_id = ?1",
    // ?2: the group ID as the two bytes a record holds, ?3: their position.
    /* kStmtDeleteGroup */
    ("DELETE FROM groups WHERE group_id = ?1 "
     "AND NOT EXISTS (SELECT 1 FROM clients WHERE group_id = ?1) "
     "AND NOT EXISTS (SELECT 1 FROM rp_clients WHERE substr(record, ?3, 2) = ?2)"),
    /* kStmtRefreshStats */
    // SQLite's clock, as the triggers stamp with it.
    ("UPDATE os_stats SET refreshed = CAST(strftime('%s', 'now') AS INTEGER) "
     "WHERE os_version = ?1 AND refreshed < CAST(strftime('%s', 'now') AS INTEGER)"),
    /* kStmtGetStats */
    ("SELECT os_version, client_count, connected_count, protected_count, flagged_count, "
     "refreshed FROM os_stats ORDER BY os_version"),
    /* kStmtInsertAction */
    "INSERT INTO actions(guid, action_type, status, info) VALUES(?1, ?2, ?3, ?4)",
    /* kStmtUpdateActionStatus */ "UPDATE actions SET status = ?2 WHERE action_id = ?1",
    /* kStmtGetAction */ "SELECT status, info FROM actions WHERE action_id = ?1",
    /* kStmtDeleteDevices */ "DELETE FROM devices WHERE computer_name = ?1",
    /* kStmtInsertDevice */
    "INSERT INTO devices(computer_name, position, ip_address, info) VALUES(?1, ?2, ?3, ?4)",
    /* kStmtGetDevices */ "SELECT info FROM devices WHERE computer_name = ?1 ORDER BY position",
    /* kStmtRpCount */ "SELECT count(*) FROM rp_clients",
    /* kStmtRpInsert */
    ("INSERT INTO rp_clients(guid, record) SELECT ?1, ?2 "
     "WHERE EXISTS (SELECT 1 FROM groups WHERE group_id = ?3)"),
    /* kStmtRpUpdate */
    ("UPDATE rp_clients SET record = ?2 WHERE guid = ?1 "
     "AND EXISTS (SELECT 1 FROM groups WHERE group_id = ?3)"),
    /* kStmtRpGet */ "SELECT record FROM rp_clients WHERE guid = ?1",
    /* kStmtRpDelete */ "DELETE FROM rp_clients WHERE guid = ?1",
    /* kStmtRpRange */ "SELECT record FROM rp_clients ORDER BY rowid LIMIT ?2 OFFSET ?1",
    /* kStmtRpRemoveDuplicates */
    "DELETE FROM rp_clients WHERE guid IN (SELECT guid FROM clients)",
    /* kStmtClientExists */ "SELECT 1 FROM clients WHERE guid = ?1",
    /* kStmtRpClientExists */ "SELECT 1 FROM rp_clients WHERE guid = ?1",
    /* kStmtListGroups */
    ("SELECT g.details, (SELECT count(*) FROM clients c WHERE c.group_id = g.group_id) "
     "FROM groups g ORDER BY g.group_id"),
};

#undef RECORD_COLUMNS
#undef GROUP_10_EXISTS
#undef IN_GROUP_10

}  // namespace clientdb
