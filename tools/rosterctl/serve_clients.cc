// The client list, one client's record, and moving a client. roster has no
// call that lists clients, so the list reads the database library's record
// range, a page or a bounded chunk at a time; a record and a move go
// through roster's GUID calls.
#include <fmt/core.h>

#include <algorithm>
#include <memory>
#include <tuple>

#include "console/clientdb/clientdb.h"
#include "outside/clientdb.h"
#include "roster/roster.h"
#include "tools/rosterctl/serve_api.h"
#include "tools/rosterctl/serve_json.h"
#include "tools/rosterctl/text.h"

namespace rosterctl::serve {
namespace {

// Records read at once while a filtered or sorted list scans the table.
constexpr DWORD kScanChunk = 512;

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

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

struct Filter {
  std::optional<WORD> group;
  DWORD statusAny = 0;   // any of these bits set
  DWORD statusNone = 0;  // none of these bits set
  std::string q;         // lowercase; in the name, GUID or IP
  bool Any() const { return group || statusAny || statusNone || !q.empty(); }

  bool Matches(const CLIENTTABLEREC& rec) const {
    const DWORD status = rec.caInfo.dwStatus;
    if (group && rec.caInfo.wGroupID != *group) return false;
    if (statusAny && !(status & statusAny)) return false;
    if (statusNone && (status & statusNone)) return false;
    if (q.empty()) return true;
    return Lower(FieldText(rec.caInfo.wszComputerName)).find(q) != std::string::npos ||
           Lower(NarrowField(rec.caInfo.szClientGUID, CLIENT_GUID_CB)).find(q) !=
               std::string::npos ||
           FormatIp(rec.caInfo.dwIPAddress).find(q) != std::string::npos;
  }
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
  f.q = Lower(query.Text("q", kMaxSearchBytes));
  return f;
}

// What a sorted list keeps of each matching client: its row and its key.
struct Row {
  Json json;
  std::tuple<std::string, uint64_t> key;
  DWORD position;
};

std::tuple<std::string, uint64_t> SortKey(const std::string& sort, const CLIENTTABLEREC& rec) {
  const CAINFO& ca = rec.caInfo;
  if (sort == "name") return {Lower(FieldText(ca.wszComputerName)), 0};
  if (sort == "guid") return {Lower(NarrowField(ca.szClientGUID, CLIENT_GUID_CB)), 0};
  if (sort == "ip") return {"", Val(ca.dwIPAddress)};
  if (sort == "group") return {"", Val(ca.wGroupID)};
  if (sort == "status") return {"", Val(ca.dwStatus)};
  if (sort == "os") return {Lower(FieldText(rec.osInfo.wszOSVersion)), 0};
  // lastConnection: the calendar fields in order compare as the time does.
  const SYSTEMTIME st = ca.stLastConnection.st;
  return {fmt::format("{:05}{:03}{:03}{:03}{:03}{:03}", st.wYear, st.wMonth, st.wDay, st.wHour,
                      st.wMinute, st.wSecond),
          0};
}

}  // namespace

Json ClientList(const Request& r) {
  const Query& query = r.query;
  const Filter filter = ReadFilter(query);
  const std::string sort = query.Choice(
      "sort", {"position", "name", "guid", "ip", "group", "status", "os", "lastConnection"},
      "position");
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
        rows.push_back(ClientRowJson(page.get()[descending ? count - 1 - i : i]));
      }
    }
  } else {
    // Every client is looked at, a chunk at a time; only rows are kept.
    std::vector<Row> matches;
    for (DWORD first = 0;; first += kScanChunk) {
      DWORD count = 0;
      const Records chunk = ReadRange(first, first + kScanChunk - 1, &count);
      for (DWORD i = 0; i < count; ++i) {
        const CLIENTTABLEREC& rec = chunk.get()[i];
        if (filter.Matches(rec)) {
          matches.push_back({ClientRowJson(rec), SortKey(sort, rec), first + i});
        }
      }
      if (count < kScanChunk || first > 0xFFFFFFFFu - kScanChunk) break;
    }
    std::stable_sort(matches.begin(), matches.end(), [&](const Row& a, const Row& b) {
      if (sort == "position") return descending ? a.position > b.position : a.position < b.position;
      return descending ? b.key < a.key : a.key < b.key;
    });
    out["total"] = matches.size();
    for (uint64_t i = offset; i < matches.size() && i < offset + limit; ++i) {
      rows.push_back(std::move(matches[i].json));
    }
  }
  out["offset"] = offset;
  out["limit"] = limit;
  out["clients"] = std::move(rows);
  return out;
}

// The stored agent part, asked of the database itself: roster's calls
// answer only yes or no, and only "no record matched" (11) is a client
// that is not there.
CAINFO StoredAgent(const std::string& guid) {
  CAINFO agent;
  DWORD error = 0;
  if (DBGetClientInfo(guid.c_str(), &agent, &error)) return agent;
  if (error == kDbErrorNoRecord) throw ApiError(kNotFound, "no client " + guid);
  throw ApiError(kServerError, fmt::format("client {} cannot be read (database error {}: {})", guid,
                                           error, clientdb::DbErrorText(error)));
}

Json ClientRecord(const Request& r) {
  const std::string guid = GuidParameter(r.path.at(0));
  CLIENTTABLEREC rec;
  if (GetClientTableRecByGUID(guid.c_str(), &rec)) return RecordToJson(rec);
  const CAINFO agent = StoredAgent(guid);
  throw ApiError(kServerError, fmt::format("client {} is in group {}, which cannot be read", guid,
                                           Val(agent.wGroupID)));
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
  Json out{{"szClientGUID", guid}, {"wGroupID", group}};
  if (policy) out["wPolicyID"] = *policy;
  return out;
}

}  // namespace rosterctl::serve
