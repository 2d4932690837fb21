// The client list, one client's record, and moving a client. roster has no
// call that lists clients, so the list reads a page from the database
// library: by its positions, or filtered, sorted and counted by the
// database itself (DBQueryClientRecords); a record and a move go through
// roster's GUID calls.
#include <fmt/core.h>

#include <algorithm>
#include <memory>
#include <tuple>

#include "roster/clientdb_errors.h"
#include "outside/clientdb.h"
#include "roster/roster.h"
#include "tools/rosterctl/bar_filters.h"
#include "tools/rosterctl/serve_api.h"
#include "tools/rosterctl/json_form.h"
#include "tools/rosterctl/text.h"

namespace rosterctl::serve {
namespace {

// Gives a record list back to the database library that allocated it. Held in Records, the list is
// released on every way out of a scope, including an exception while rows are being built.
struct FreeRecords {
  void operator()(CLIENTTABLEREC* list) const { DBFreeClientTableRecords(list); }
};
using Records = std::unique_ptr<CLIENTTABLEREC, FreeRecords>;

// Positions first..last (both included); an empty range gives no records.
Records ReadRange(DWORD first, DWORD last, DWORD* count) {
  CLIENTTABLEREC* list = nullptr;
  DWORD error = 0;
  *count = 0;
  if (!DBGetClientRecordRange(first, last, &list, count, &error)) {
    throw ApiError(kServerError,
                   fmt::format("the clients cannot be read (database error {})", error));
  }
  return Records(list);
}

DWORD ClientCount() {
  DWORD count = 0;
  if (!GetClientTableRecordCount(&count)) {
    throw ApiError(kServerError, "GetClientTableRecordCount failed (see the trace log)");
  }
  return count;
}

struct Filter {
  std::optional<WORD> group;
  DWORD statusAny = 0;   // any of these bits set
  DWORD statusNone = 0;  // none of these bits set
  std::string q;         // in the name (any case), GUID or IP
  std::optional<std::string> os;
  BarFilter bar;  // the dashboard's bars' filters
  bool Any() const { return group || statusAny || statusNone || !q.empty() || os || bar.bits; }
};

Filter ReadFilter(const Query& query) {
  Filter f;
  if (query.Has("group")) f.group = static_cast<WORD>(query.Number("group", 0, 0xFFFF, 0));
  const std::string status = query.Text("status", 16);
  if (status == "connected") {
    f.statusAny = kDbStatusConnected;
  } else if (status == "disconnected") {
    f.statusNone = kDbStatusConnected;
  } else if (!status.empty()) {
    const auto mask = ParseNumber(status, 0xFFFFFFFFu);
    if (!mask || *mask == 0) {
      throw ApiError(kBadRequest, "status takes connected, disconnected or a nonzero bit mask");
    }
    f.statusAny = static_cast<DWORD>(*mask);
  }
  f.q = query.Text("q", kMaxSearchBytes);
  if (query.Has("os")) f.os = query.Text("os", CLIENTQUERY_MAX_OS_TEXT);
  // A threshold alone would be ignored: a mistake worth saying.
  if (query.Has("hours") && !query.Has("updated")) {
    throw ApiError(kBadRequest, "hours goes with updated");
  }
  if (query.Has("updated")) {
    const std::string bar = query.Choice("updated", kUpdateAgeBars, "");
    AddUpdateAge(bar, static_cast<DWORD>(query.Number("hours", 0, kMaxHours, kDefaultHours)),
                 &f.bar);
  }
  if (query.Has("detections"))
    AddDetections(query.Choice("detections", kDetectionKinds, ""), &f.bar);
  if (query.Has("protection")) {
    query.Choice("protection", {"security"}, "");
    f.bar.bits |= CLIENTQUERY_SECURITY_PROTECTION;
  }
  return f;
}

// The orders of the list, as DBQueryClientRecords numbers them.
constexpr const char* kSorts[] = {"position", "name",   "guid", "ip",
                                  "group",    "status", "os",   "lastConnection"};
static_assert(std::size(kSorts) == CLIENTQUERY_SORT_COUNT);

}  // namespace

Json ClientList(const Request& r) {
  const Query& query = r.query;
  const Filter filter = ReadFilter(query);
  const std::string sort = query.Choice(
      "sort", {"position", "name", "guid", "ip", "group", "status", "os", "lastConnection"},
      "position");
  const DWORD sortNumber =
      static_cast<DWORD>(std::find(std::begin(kSorts), std::end(kSorts), sort) - kSorts);
  const bool descending = query.Choice("order", {"asc", "desc"}, "asc") == "desc";
  const uint64_t offset = query.Number("offset", 0, 0xFFFFFFFFu, 0);
  const uint64_t limit = query.Number("limit", 1, kMaxPageSize, kDefaultPageSize);

  Json out;
  Json rows = Json::array();
  if (!filter.Any() && sort == "position") {
    // One page straight from its positions.
    const DWORD total = ClientCount();
    out["total"] = total;
    if (offset < total) {
      const uint64_t n = std::min<uint64_t>(limit, total - offset);
      const uint64_t first = descending ? total - offset - n : offset;
      DWORD count = 0;
      const Records page =
          ReadRange(static_cast<DWORD>(first), static_cast<DWORD>(first + n - 1), &count);
      for (DWORD i = 0; i < count; ++i) {
        rows.push_back(ClientJson(page.get()[descending ? count - 1 - i : i]));
      }
    }
  } else {
    // The database filters, sorts and counts; only the page comes back.
    CLIENTQUERY q{};
    if (filter.group) {
      q.dwFilters = CLIENTQUERY_BY_GROUP;
      q.wGroupID = *filter.group;
    }
    q.dwStatusAny = filter.statusAny;
    q.dwStatusNone = filter.statusNone;
    q.pszSearch = filter.q.empty() ? nullptr : filter.q.c_str();
    filter.bar.ApplyTo(&q);
    if (filter.os) {
      q.dwFilters |= CLIENTQUERY_BY_OS;
      q.pszOSVersion = filter.os->c_str();
    }
    q.dwSort = sortNumber;
    q.bDescending = descending ? 1 : 0;
    q.dwOffset = static_cast<DWORD>(offset);
    q.dwLimit = static_cast<DWORD>(limit);
    CLIENTTABLEREC* list = nullptr;
    DWORD count = 0;
    DWORD total = 0;
    DWORD error = 0;
    if (!DBQueryClientRecords(&q, &list, &count, &total, &error)) {
      throw ApiError(kServerError,
                     fmt::format("the clients cannot be read (database error {})", error));
    }
    const Records page(list);
    out["total"] = total;
    for (DWORD i = 0; i < count; ++i) rows.push_back(ClientJson(page.get()[i]));
  }
  out["offset"] = offset;
  out["limit"] = limit;
  out["clients"] = std::move(rows);
  return out;
}

namespace {

// The stored agent part, asked of the database itself: roster's calls
// answer only yes or no, and only "no record matched" (11) is a client
// that is not there.
CAINFO StoredAgent(const std::string& guid) {
  CAINFO agent;
  DWORD error = 0;
  if (DBGetClientInfo(guid.c_str(), &agent, &error)) return agent;
  if (error == kDbErrorNoRecord) throw ApiError(kNotFound, "no client " + guid);
  throw ApiError(kServerError, fmt::format("client {} cannot be read (database error {}: {})", guid,
                                           error, DBGetErrorText(error)));
}

// A whole record by GUID, through roster's call.
CLIENTTABLEREC ReadClient(const std::string& guid) {
  CLIENTTABLEREC rec;
  if (GetClientTableRecByGUID(guid.c_str(), &rec)) return rec;
  const CAINFO agent = StoredAgent(guid);
  throw ApiError(kServerError, fmt::format("client {} is in group {}, which cannot be read", guid,
                                           Val(agent.wGroupID)));
}

}  // namespace

Json ClientRecord(const Request& r) { return ClientJson(ReadClient(GuidParameter(r.path.at(0)))); }

Json ClientRawRecord(const Request& r) {
  return RecordToJson(ReadClient(GuidParameter(r.path.at(0))));
}

Json MoveClient(const Request& r) {
  const std::string guid = GuidParameter(r.path.at(0));
  if (!r.query.Has("group")) throw ApiError(kBadRequest, "group is required");
  const WORD group = static_cast<WORD>(r.query.Number("group", 0, 0xFFFF, 0));
  std::optional<WORD> policy;
  if (r.query.Has("policy")) policy = static_cast<WORD>(r.query.Number("policy", 0, 0xFFFF, 0));
  StoredAgent(guid);
  GROUPDETAILS details;
  DWORD error = 0;
  if (!DBGetGroupDetails(group, &details, &error)) {
    throw ApiError(error == kDbErrorNoRecord ? kBadRequest : kServerError,
                   error == kDbErrorNoRecord ? fmt::format("no group {}", group)
                                             : fmt::format("group {} cannot be read", group));
  }
  const bool ok = policy ? ChangePolicyAndGroupForClientByGuid(guid.c_str(), group, *policy)
                         : SetClientGroupIDByGUID(guid.c_str(), group);
  if (!ok) throw ApiError(kServerError, "moving client " + guid + " failed (see the trace log)");
  Json out{{"guid", guid}, {"groupId", group}};
  if (policy) out["policyId"] = *policy;
  return out;
}

}  // namespace rosterctl::serve
