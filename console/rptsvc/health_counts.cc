// Counting the clients' virus reports: a client's agent reports what it
// found each time it connects, so a client with new detections whose last
// connection lies in the last 24 hours is one affected in that time.
#include "console/rptsvc/health_counts.h"

#include "console/rptsvc/client_database.h"
#include "platform/port.h"

namespace rptsvc {
namespace {

DWORD AddCapped(DWORD a, DWORD b) { return b > 0xFFFFFFFFu - a ? 0xFFFFFFFFu : a + b; }

// Local times both, read as standard time the way the client database reads
// the last connection for its inactive count. A time that does not convert
// was never seen.
bool LocalSeconds(const SYSTEMTIME& st, int64_t* seconds) {
  return port::LocalTimeToSeconds(st, port::Dst::kNotInEffect, seconds);
}

bool ConnectedWithin(const CLIENTTABLEREC& rec, int64_t now, int64_t window) {
  const SYSTEMTIME st = rec.caInfo.stLastConnection.st;
  int64_t seconds = 0;
  if (!LocalSeconds(st, &seconds)) return false;
  return seconds <= now && now - seconds <= window;
}

// All records, given back to the library that gave them when it goes.
struct AllRecords {
  explicit AllRecords(const ClientDatabase& database) : db(database) {}
  ~AllRecords() {
    if (records != nullptr) db.freeClientTableRecords(records);
  }
  AllRecords(const AllRecords&) = delete;
  AllRecords& operator=(const AllRecords&) = delete;

  const ClientDatabase& db;
  CLIENTTABLEREC* records = nullptr;
  DWORD count = 0;
};

}  // namespace

void CountRecord(const CLIENTTABLEREC& rec, int64_t now, HealthCounts* counts) {
  const DWORD fresh = rec.avInfo.dwNewVirusCount;
  const DWORD earlier = rec.avInfo.dwPrevVirusCount;
  if (fresh > 0) ++counts->clientsWithNewViruses;
  if (fresh > 0 || earlier > 0) ++counts->summary.dwClientsWithDetections;
  counts->summary.dwNewDetections = AddCapped(counts->summary.dwNewDetections, fresh);
  counts->summary.dwPrevDetections = AddCapped(counts->summary.dwPrevDetections, earlier);
  if (fresh > 0 && ConnectedWithin(rec, now, kAffectedWindowSeconds)) {
    ++counts->affectedLast24Hours;
  }
}

DWORD CountClients(HealthCounts* counts) {
  *counts = HealthCounts{};
  const ClientDatabase db;
  if (db.error() != 0) return db.error();
  AllRecords all(db);
  DWORD error = 0;
  if (!db.getClientRecordRange(0, 0xFFFFFFFFu, &all.records, &all.count, &error)) {
    return error == kDbErrorNoRecord ? 0 : error;
  }
  SYSTEMTIME today{};
  port::GetLocalTime(&today);
  int64_t now = 0;
  if (!LocalSeconds(today, &now)) now = port::CurrentTime();
  for (DWORD i = 0; i < all.count; ++i) CountRecord(all.records[i], now, counts);
  return 0;
}

}  // namespace rptsvc
