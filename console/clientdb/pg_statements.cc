#include "console/clientdb/pg_statements.h"

namespace clientdb {

#define RECORD_COLUMNS "cainfo, osinfo, avinfo FROM clients "
// The types of $1..$21 of the client writes (PgClientParam).
#define CLIENT_PARAMS "bbbbbbiiiiiibiiiibiii"
// A client goes only into a group that exists ($10 is its group ID); a
// write that changes no row tells why afterwards.
#define GROUP_10_EXISTS "EXISTS (SELECT 1 FROM groups WHERE group_id = $10)"

// Integers come back as int8 (sums are cast), so that one reader serves all.
const PgStatement kPgStatements[kPgStmtCount] = {
    /* kPgBegin */ {"BEGIN", ""},
    /* kPgBeginSnapshot */ {"BEGIN ISOLATION LEVEL REPEATABLE READ", ""},
    /* kPgCommit */ {"COMMIT", ""},
    /* kPgRollback */ {"ROLLBACK", ""},
    /* kPgSavepoint */ {"SAVEPOINT nested", ""},
    /* kPgRelease */ {"RELEASE SAVEPOINT nested", ""},
    /* kPgRollbackTo */ {"ROLLBACK TO SAVEPOINT nested", ""},
    /* kPgLockKey */ {"SELECT pg_advisory_xact_lock($1)", "i"},
    /* kPgCountClients */ {"SELECT count(*) FROM clients", ""},
    /* kPgInsertClient */
    {"INSERT INTO clients(guid_key, computer_key, domain_key, name_order, client_type, status, "
     "connected, group_id, offline_task, last_connection, os_version, av_flags, av_flags_a, "
     "attention, agent_value, last_update, new_viruses, prev_viruses, cainfo, osinfo, avinfo) "
     "SELECT $1, $5, $6, $18, $7, $8, $9, $10, $11, $12, $13, $14, $15, coalesce($16, 0), "
     "coalesce($17, 0), $19, $20, $21, $2, $3, $4 WHERE " GROUP_10_EXISTS
     " ON CONFLICT (guid_key) DO NOTHING",
     CLIENT_PARAMS},
    /* kPgUpdateClient */
    {"UPDATE clients SET computer_key = $5, domain_key = $6, name_order = $18, client_type = $7, "
     "status = $8, connected = $9, group_id = $10, offline_task = $11, last_connection = $12, "
     "os_version = $13, av_flags = $14, av_flags_a = $15, attention = coalesce($16, attention), "
     "last_update = $19, new_viruses = $20, prev_viruses = $21, "
     "cainfo = $2, osinfo = $3, avinfo = $4 WHERE guid_key = $1 AND " GROUP_10_EXISTS,
     CLIENT_PARAMS},
    /* kPgGetAgent */ {"SELECT cainfo FROM clients WHERE guid_key = $1", "b"},
    /* kPgGetOS */ {"SELECT osinfo FROM clients WHERE guid_key = $1", "b"},
    /* kPgGetAV */ {"SELECT avinfo FROM clients WHERE guid_key = $1", "b"},
    /* kPgGetRecord */ {"SELECT " RECORD_COLUMNS "WHERE guid_key = $1", "b"},
    // Inside a transaction a read is the first step of a read-modify-write:
    // the row stays locked until the transaction ends.
    /* kPgGetAgentLocked */ {"SELECT cainfo FROM clients WHERE guid_key = $1 FOR UPDATE", "b"},
    /* kPgGetOSLocked */ {"SELECT osinfo FROM clients WHERE guid_key = $1 FOR UPDATE", "b"},
    /* kPgGetAVLocked */ {"SELECT avinfo FROM clients WHERE guid_key = $1 FOR UPDATE", "b"},
    /* kPgGetRecordLocked */ {"SELECT " RECORD_COLUMNS "WHERE guid_key = $1 FOR UPDATE", "b"},
    /* kPgSetAgent */
    {"UPDATE clients SET computer_key = $5, domain_key = $6, name_order = $18, client_type = $7, "
     "status = $8, connected = $9, group_id = $10, offline_task = $11, last_connection = $12, "
     "agent_value = coalesce($17, agent_value), cainfo = $2 "
     "WHERE guid_key = $1 AND " GROUP_10_EXISTS,
     CLIENT_PARAMS},
    /* kPgSetOS */
    {"UPDATE clients SET os_version = $13, osinfo = $3 WHERE guid_key = $1", CLIENT_PARAMS},
    /* kPgSetAV */
    {"UPDATE clients SET av_flags = $14, av_flags_a = $15, last_update = $19, new_viruses = $20, "
     "prev_viruses = $21, avinfo = $4 WHERE guid_key = $1",
     CLIENT_PARAMS},
    /* kPgDeleteClient */ {"DELETE FROM clients WHERE guid_key = $1", "b"},
    /* kPgDeleteAllClients */ {"DELETE FROM clients", ""},
    // A NULL LIMIT has none.
    /* kPgClientRange */ {"SELECT " RECORD_COLUMNS "ORDER BY seq LIMIT $2 OFFSET $1", "ii"},
    // seq (column 3) is the key that the next page goes on from.
    /* kPgClientsAfter */
    {"SELECT cainfo, osinfo, avinfo, seq FROM clients WHERE seq > $1 ORDER BY seq LIMIT $2", "ii"},
    // The same after skipping $1, with the change count (column 4) of the
    // statement's own snapshot.
    /* kPgClientRangeAfter */
    {"SELECT cainfo, osinfo, avinfo, seq, (SELECT coalesce(sum(n), 0) FROM clients_changes)::int8 "
     "FROM clients WHERE seq > $3 ORDER BY seq LIMIT $2 OFFSET $1",
     "iii"},
    /* kPgClientChanges */ {"SELECT coalesce(sum(n), 0)::int8 FROM clients_changes", ""},
    /* kPgClientsByConnection */
    {"SELECT " RECORD_COLUMNS "WHERE connected = $1 ORDER BY seq", "i"},
    /* kPgClientsByType */
    {"SELECT " RECORD_COLUMNS "WHERE (client_type & $1) <> 0 ORDER BY seq", "i"},
    /* kPgClientsByGroup */ {"SELECT " RECORD_COLUMNS "WHERE group_id = $1 ORDER BY seq", "i"},
    /* kPgClientsWithFlags */
    {"SELECT " RECORD_COLUMNS "WHERE (av_flags_a & $1) = $1 ORDER BY seq", "i"},
    /* kPgClientsWithoutFlags */
    {"SELECT " RECORD_COLUMNS "WHERE (av_flags_a & $1) <> $1 ORDER BY seq", "i"},
    // Attention: dwStatus bit 0x4 or 0x8 as stored now, whichever call wrote it.
    /* kPgDashboard */
    {"SELECT count(*), coalesce(sum(connected), 0)::int8, "
     "count(*) FILTER (WHERE last_connection IS NOT NULL AND $1 - last_connection >= $2), "
     "count(*) FILTER (WHERE (status & 12) <> 0) FROM clients",
     "ii"},
    // Through the name order's index ($3 the name's natural key: equal names
    // have equal keys), then the names themselves.
    /* kPgClientInDomain */
    {"SELECT 1 FROM clients WHERE name_order = $3 AND domain_key = $2 AND computer_key = $1 "
     "LIMIT 1",
     "bbb"},
    /* kPgGroupExists */ {"SELECT 1 FROM groups WHERE group_id = $1", "i"},
    /* kPgGetGroup */ {"SELECT details FROM groups WHERE group_id = $1", "i"},
    /* kPgInsertGroup */
    {"INSERT INTO groups(group_id, policy_id, details) VALUES($1, $2, $3) "
     "ON CONFLICT (group_id) DO NOTHING",
     "iib"},
    /* kPgUpdateGroup */
    {"UPDATE groups SET policy_id = $2, details = $3 WHERE group_id = $1", "iib"},
    /* kPgDeleteGroup */
    {"DELETE FROM groups WHERE group_id = $1 "
     "AND NOT EXISTS (SELECT 1 FROM clients WHERE group_id = $1) "
     "AND NOT EXISTS (SELECT 1 FROM rp_clients WHERE group_id = $1)",
     "i"},
    // The server's clock, as the triggers stamp with it; a stamp never goes back.
    /* kPgRefreshStats */
    {"UPDATE os_stats SET refreshed = extract(epoch FROM statement_timestamp())::int8 "
     "WHERE os_version = $1 AND refreshed < extract(epoch FROM statement_timestamp())::int8",
     "b"},
    /* kPgGetStats */
    {"SELECT os_version, client_count, connected_count, protected_count, flagged_count, "
     "refreshed FROM os_stats ORDER BY os_version",
     ""},
    // The client must exist: the actions go when it goes.
    /* kPgInsertAction */
    {"INSERT INTO actions(guid_key, action_type, status, info) SELECT $1, $2, $3, $4 "
     "WHERE EXISTS (SELECT 1 FROM clients WHERE guid_key = $1) RETURNING action_id",
     "biib"},
    /* kPgUpdateActionStatus */ {"UPDATE actions SET status = $2 WHERE action_id = $1", "ii"},
    /* kPgGetAction */ {"SELECT status, info FROM actions WHERE action_id = $1", "i"},
    /* kPgDeleteDevices */ {"DELETE FROM devices WHERE computer_key = $1", "b"},
    /* kPgInsertDevice */
    {"INSERT INTO devices(computer_key, position, ip_address, info) VALUES($1, $2, $3, $4)",
     "biib"},
    /* kPgGetDevices */
    {"SELECT info FROM devices WHERE computer_key = $1 ORDER BY position", "b"},
    /* kPgRpCount */ {"SELECT count(*) FROM rp_clients", ""},
    /* kPgRpInsert */
    {"INSERT INTO rp_clients(guid_key, group_id, record) SELECT $1, $3, $2 "
     "WHERE EXISTS (SELECT 1 FROM groups WHERE group_id = $3) ON CONFLICT (guid_key) DO NOTHING",
     "bbi"},
    /* kPgRpUpdate */
    {"UPDATE rp_clients SET record = $2, group_id = $3 WHERE guid_key = $1 "
     "AND EXISTS (SELECT 1 FROM groups WHERE group_id = $3)",
     "bbi"},
    /* kPgRpGet */ {"SELECT record FROM rp_clients WHERE guid_key = $1", "b"},
    /* kPgRpGetLocked */ {"SELECT record FROM rp_clients WHERE guid_key = $1 FOR UPDATE", "b"},
    /* kPgRpDelete */ {"DELETE FROM rp_clients WHERE guid_key = $1", "b"},
    /* kPgRpRange */ {"SELECT record FROM rp_clients ORDER BY seq LIMIT $2 OFFSET $1", "ii"},
    /* kPgRpRemoveDuplicates */
    {"DELETE FROM rp_clients WHERE guid_key IN (SELECT guid_key FROM clients)", ""},
    /* kPgClientExists */ {"SELECT 1 FROM clients WHERE guid_key = $1", "b"},
    /* kPgRpClientExists */ {"SELECT 1 FROM rp_clients WHERE guid_key = $1", "b"},
    /* kPgListGroups */
    {"SELECT g.details, (SELECT count(*) FROM clients c WHERE c.group_id = g.group_id) "
     "FROM groups g ORDER BY g.group_id",
     ""},
    /* kPgHistoryTable */
    {"CREATE TABLE IF NOT EXISTS summary_history (time int8 NOT NULL, hours int8 NOT NULL, "
     "total int8 NOT NULL, connected int8 NOT NULL, disconnected int8 NOT NULL, "
     "up_to_date int8 NOT NULL, outdated int8 NOT NULL, inactive int8 NOT NULL)",
     ""},
    /* kPgHistoryIndex */
    {"CREATE INDEX IF NOT EXISTS summary_history_time ON summary_history(time)", ""},
    /* kPgHistoryExists */ {"SELECT to_regclass('summary_history') IS NOT NULL", ""},
    /* kPgHistoryInsert */
    {"INSERT INTO summary_history(time, hours, total, connected, disconnected, up_to_date, "
     "outdated, inactive) VALUES($1, $2, $3, $4, $5, $6, $7, $8)",
     "iiiiiiii"},
    /* kPgHistoryDrop */ {"DELETE FROM summary_history WHERE time < $1", "i"},
    /* kPgHistorySince */
    {"SELECT time, hours, total, connected, disconnected, up_to_date, outdated, inactive "
     "FROM summary_history WHERE time >= $1 ORDER BY time",
     "i"},
};

#undef RECORD_COLUMNS
#undef CLIENT_PARAMS
#undef GROUP_10_EXISTS

}  // namespace clientdb
