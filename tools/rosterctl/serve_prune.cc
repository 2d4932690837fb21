// Pruning inactive clients: the preview lists who RemoveInactiveClients
// would remove, by its rule, reading the table a chunk at a time; the prune
// itself is that call, listing each client as its callback reports it.
#include <fmt/core.h>

#include <memory>

#include "outside/clientdb.h"
#include "platform/port.h"
#include "roster/roster.h"
#include "tools/rosterctl/inactivity.h"
#include "tools/rosterctl/serve_api.h"
#include "tools/rosterctl/json_form.h"

namespace rosterctl::serve {
namespace {

constexpr DWORD kScanChunk = 512;

struct Removed {
  Json clients = Json::array();
  uint64_t count = 0;
};

// The client, and its age in hours where the preview measured it.
Json RemovedRow(const CLIENTTABLEREC& rec, Json hours) {
  Json row = ClientJson(rec);
  row["inactiveHours"] = std::move(hours);
  return row;
}

void Note(Removed& removed, Json row) {
  if (removed.clients.size() < kMaxListedPrune) removed.clients.push_back(std::move(row));
  ++removed.count;
}

// Returns the age in hours of a client that goes (inactivity.h holds the
// removal's rule).
std::optional<DWORD> WouldGo(const CLIENTTABLEREC& rec, DWORD threshold) {
  const std::optional<DWORD> hours = InactiveHours(rec, port::CurrentTime());
  if (!hours || *hours <= threshold) return std::nullopt;
  return hours;
}

struct FreeRecords {
  void operator()(CLIENTTABLEREC* list) const { DBFreeClientTableRecords(list); }
};

Removed Preview(DWORD threshold) {
  Removed removed;
  for (DWORD first = 0;; first += kScanChunk) {
    CLIENTTABLEREC* list = nullptr;
    DWORD count = 0;
    DWORD error = 0;
    if (!DBGetClientRecordRange(first, first + kScanChunk - 1, &list, &count, &error)) {
      throw ApiError(kServerError,
                     fmt::format("the clients cannot be read (database error {})", error));
    }
    const std::unique_ptr<CLIENTTABLEREC, FreeRecords> chunk(list);
    for (DWORD i = 0; i < count; ++i) {
      if (const auto hours = WouldGo(list[i], threshold))
        Note(removed, RemovedRow(list[i], *hours));
    }
    if (count < kScanChunk || first > 0xFFFFFFFFu - kScanChunk) break;
  }
  return removed;
}

BOOLEAN ROSTER_CALL OnRemoved(uintptr_t context, const CLIENTTABLEREC* rec) {
  Removed& removed = *reinterpret_cast<Removed*>(context);
  try {
    Note(removed, RemovedRow(*rec, nullptr));
  } catch (...) {
    ++removed.count;  // listed or not, it is gone
  }
  return 1;
}

}  // namespace

Json Prune(const Request& r) {
  if (!r.query.Has("hours")) throw ApiError(kBadRequest, "hours is required");
  const DWORD hours = static_cast<DWORD>(r.query.Number("hours", 0, kMaxHours, 0));
  const bool dryRun = r.query.Number("dry_run", 0, 1, r.post ? 0 : 1) == 1;
  if (!dryRun && !r.post) throw ApiError(kBadRequest, "a prune that removes clients is a POST");
  Removed removed;
  if (dryRun) {
    removed = Preview(hours);
  } else if (!RemoveInactiveClients(hours, OnRemoved, reinterpret_cast<uintptr_t>(&removed))) {
    throw ApiError(kServerError, "RemoveInactiveClients failed (see the trace log)");
  }
  return {{"hours", hours},
          {"dryRun", dryRun},
          {"count", removed.count},
          {"clients", std::move(removed.clients)}};
}

}  // namespace rosterctl::serve
