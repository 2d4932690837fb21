// rosterctl client: the client database, by GUID, through roster's GUID
// exports and its merge. The list reads the database library's record range
// (roster has no call that lists every client).
#include <fmt/core.h>
#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "outside/clientdb.h"
#include "roster/roster.h"
#include "tools/rosterctl/bar_filters.h"
#include "tools/rosterctl/client_pages.h"
#include "tools/rosterctl/defaults.h"
#include "tools/rosterctl/commands.h"
#include "tools/rosterctl/json_form.h"
#include "tools/rosterctl/output.h"
#include "tools/rosterctl/text.h"

namespace rosterctl {
namespace {

// Tests the unbraced form alone: 36 characters, with dashes at positions 8, 13, 18 and 23 as in
// the shape and hex digits of either case elsewhere. A braced GUID has 38 characters and fails on
// its length, so GuidArgument goes on to its own test of the braces.
bool IsCanonicalGuid(const std::string& text) {
  static constexpr std::string_view kShape = "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX";
  if (text.size() != kShape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // The cast matters where char is signed: a byte above 0x7F would reach isxdigit as a negative
    // value, which is undefined.
    if (kShape[i] == '-' ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
      return false;
    }
  }
  return true;
}

// A GUID as stored, in braces; the canonical form may be typed without
// them. Braced text is taken as it is: stored keys need not be canonical.
std::string GuidArgument(const std::string& guid) {
  if (IsCanonicalGuid(guid)) return "{" + guid + "}";
  // The length is tested first, since front() and back() need text that is not empty; it also
  // refuses a bare "{}". The upper bound leaves one byte of CLIENT_GUID_CB for the terminating
  // null.
  if (guid.size() < 3 || guid.front() != '{' || guid.back() != '}' ||
      guid.size() > CLIENT_GUID_CB - 1) {
    // Doubled braces print as single ones in a fmt format string. The trailing 2 goes with
    // mistakes in the arguments throughout these commands; failures met while reading or writing
    // the database leave it out.
    throw Failure(fmt::format("not a GUID: {} (give {{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}}, the "
                              "braces may be left out)",
                              guid),
                  2);
  }
  return guid;
}

// Asked of the database itself: roster's calls answer only yes or no, and
// a database that cannot be read is no missing client.
bool ClientExists(const std::string& guid) {
  // Only a place to read into: the answer is whether the read worked, and if not, whether the
  // error was "no record" or something worse.
  CAINFO agent;
  DWORD error = 0;
  if (DBGetClientInfo(guid.c_str(), &agent, &error)) return true;
  if (error == kDbErrorNoRecord) return false;
  throw Failure(fmt::format("client {} cannot be read ({})", guid, DbErrorPhrase(error)));
}

// Why a write through roster failed, asked of the database again: a
// database that takes no writes now (read-only, locked) says so.
std::string WriteFailure() {
  // Opening a transaction is the probe. It tells the state of the database now, not the error of
  // the write that failed, so it has to be called right after that write.
  DWORD error = 0;
  if (!DBBeginTransaction(&error)) {
    return "the database takes no writes (" + DbErrorPhrase(error) + ")";
  }
  // Nothing was written in the probe, but it must be ended here or the transaction would stay
  // open. The database does take writes, so the cause lies elsewhere and the trace log is named.
  DBEndTransaction(0, &error);
  return "see the trace log";
}

// Run before a client is added, moved or listed by group. The details read are dropped; what
// counts is that a missing group and an unreadable one give different messages.
void RequireGroup(WORD group) {
  GROUPDETAILS details;
  DWORD error = 0;
  if (!DBGetGroupDetails(group, &details, &error)) {
    throw Failure(error == kDbErrorNoRecord
                      ? fmt::format("no group {} in the client database", group)
                      : fmt::format("group {} cannot be read ({})", group, DbErrorPhrase(error)));
  }
}

// A whole record read by GUID; says why when there is none, in the
// database's words (roster's read answers only yes or no).
CLIENTTABLEREC Fetch(const std::string& guid, bool replication) {
  CLIENTTABLEREC rec;
  if (replication ? RpGetClientTableRecByGUID(guid.c_str(), &rec)
                  : GetClientTableRecByGUID(guid.c_str(), &rec)) {
    return rec;
  }
  // From here on the function can only throw. The read is repeated through database calls that
  // return an error code, to find the most exact reason to report.
  const std::string side = replication ? " on the replication side" : "";
  DWORD error = 0;
  CAINFO agent;
  // The replication side fills rec and the main side fills agent, which is why the group ID below
  // is taken from one or the other.
  const bool stored = replication ? RpDBGetClientTableRecByGUID(guid.c_str(), &rec, &error)
                                  : DBGetClientInfo(guid.c_str(), &agent, &error);
  if (!stored && error == kDbErrorNoRecord) throw Failure("no client " + guid + side);
  if (!stored) {
    throw Failure(fmt::format("client {}{} cannot be read ({})", guid, side, DbErrorPhrase(error)));
  }
  const WORD group = replication ? Val(rec.caInfo.wGroupID) : Val(agent.wGroupID);
  GROUPDETAILS details;
  // The client is stored and readable, yet roster's read failed, so its group is looked at next.
  // If that can be read too, no cause is left to name but the trace log.
  if (!DBGetGroupDetails(group, &details, &error)) {
    throw Failure(fmt::format("client {}{} is in group {}, which cannot be read ({})", guid, side,
                              group, DbErrorPhrase(error)));
  }
  throw Failure(fmt::format("client {}{} cannot be read (see the trace log)", guid, side));
}

void Show(Context& ctx, const std::string& guidText, bool replication) {
  const std::string guid = GuidArgument(guidText);
  ctx.PrepareLaidOut();
  const CLIENTTABLEREC rec = Fetch(guid, replication);
  // ctx.record chooses the full record form over the client form, and counts only together with
  // ctx.json; the plain text output is the same either way.
  if (ctx.json) return PrintJson(ctx.record ? RecordToJson(rec) : ClientJson(rec));
  PrintClient(rec);
}

// Filled by the command line parser and read by List. An empty string means the option was not
// given, and a limit of 0 means no limit. The OS text is optional instead, because List tests
// whether it is set, so an empty text in it still counts as a filter.
struct ListOptions {
  std::string group;
  std::string status;
  std::string name;
  std::string search;
  std::string sort;
  bool descending = false;
  uint64_t limit = 0;
  uint64_t offset = 0;
  // The dashboard's bars: filtered by the database, as --sort is.
  std::optional<std::string> os;
  std::string updated;
  DWORD hours = kDefaultUpToDateHours;
  std::string detections;
  bool securityProtection = false;
};

// --sort's words and the database's orders.
constexpr std::pair<const char*, DWORD> kSorts[] = {
    {"name", CLIENTQUERY_SORT_NAME},
    {"guid", CLIENTQUERY_SORT_GUID},
    {"ip", CLIENTQUERY_SORT_IP},
    {"group", CLIENTQUERY_SORT_GROUP},
    {"status", CLIENTQUERY_SORT_STATUS},
    {"os", CLIENTQUERY_SORT_OS},
    {"last-connection", CLIENTQUERY_SORT_LAST_CONNECTION},
};

// Name, GUID (A to Z in any case) or dotted IP holding the text, as the
// dashboard's search and the database's query take it.
bool Matches(const CLIENTTABLEREC& rec, const std::string& folded) {
  // Works on a copy and folds A to Z alone, leaving other letters as they are. The caller must
  // pass its text folded the same way: a computer PC-103 is found by "pc-10" but not by "PC-10".
  auto fold = [](std::string s) {
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
  };
  return fold(FieldText(rec.caInfo.wszComputerName)).find(folded) != std::string::npos ||
         fold(NarrowField(rec.caInfo.szClientGUID, CLIENT_GUID_CB)).find(folded) !=
             std::string::npos ||
         FormatIp(rec.caInfo.dwIPAddress).find(folded) != std::string::npos;
}

// Deleter for the array that DBQueryClientRecords hands out: it has to go back to the database
// library's own free call, not to delete.
struct FreeRecords {
  void operator()(CLIENTTABLEREC* list) const { DBFreeClientTableRecords(list); }
};

// Takes one of two paths. With an order set, the database filters, sorts and returns one page;
// without one, the whole table is walked and filtered here. Options that a path cannot honour are
// refused rather than ignored, and the option checks come before the database is asked for
// anything.
void List(Context& ctx, const ListOptions& o) {
  std::optional<WORD> group;
  if (!o.group.empty()) group = IdArgument(o.group, "group");
  std::optional<DWORD> mask;
  bool connected = false;
  bool disconnected = false;
  if (o.status == "connected") {
    connected = true;
  } else if (o.status == "disconnected") {
    disconnected = true;
  } else if (!o.status.empty()) {
    const auto v = ParseNumber(o.status, 0xFFFFFFFFu);
    // A mask of 0 is refused because the two paths would disagree on it: the query below passes 0
    // when there is no mask at all, while the walk would drop every client, as no status shares a
    // bit with 0.
    if (!v || *v == 0) {
      throw Failure("--status takes connected, disconnected or a nonzero bit mask: " + o.status, 2);
    }
    mask = static_cast<DWORD>(*v);
  }
  if (o.search.size() > CLIENTQUERY_MAX_SEARCH) {
    throw Failure(fmt::format("--search takes at most {} bytes", CLIENTQUERY_MAX_SEARCH), 2);
  }
  std::optional<DWORD> sort;
  // A word that matches none leaves sort unset, and the next test tells that apart from no --sort
  // at all.
  for (const auto& [word, order] : kSorts) {
    if (o.sort == word) sort = order;
  }
  if (!o.sort.empty() && !sort) {
    throw Failure("--sort takes name, guid, ip, group, status, os or last-connection: " + o.sort,
                  2);
  }
  // Collects the dashboard filters as bits that are ORed together, so --updated, --detections and
  // --security-protection can be combined. With --hours 72, up to date ends at 73 * 3600 = 262800
  // seconds, so 72to186 starts there and not at 259200.
  BarFilter bar;
  if (!o.updated.empty() && !AddUpdateAge(o.updated, o.hours, &bar)) {
    throw Failure(
        "--updated takes upToDate, 72to186, 186to360, 360plus, outdated or protected: " + o.updated,
        2);
  }
  if (!o.detections.empty() && !AddDetections(o.detections, &bar)) {
    throw Failure("--detections takes new, any or affected: " + o.detections, 2);
  }
  if (o.securityProtection) bar.bits |= CLIENTQUERY_SECURITY_PROTECTION;
  if (o.os && o.os->size() > CLIENTQUERY_MAX_OS_TEXT) {
    throw Failure(fmt::format("--os takes at most {} bytes", CLIENTQUERY_MAX_OS_TEXT), 2);
  }
  // No stored OS text reads as bytes that are not UTF-8: such an --os would
  // list nothing, not say why (serve answers 400).
  if (o.os && !Utf8ToUtf16(*o.os)) throw Failure("--os is not UTF-8", 2);
  // These filters are the database's: they list as --sort does.
  if (!sort && (bar.bits != 0 || o.os)) sort = CLIENTQUERY_SORT_POSITION;
  // The name pattern is tested only in the walk. As --os and the bar filters have set an order by
  // now, --name is refused with them too, not just with --sort.
  if (sort && !o.name.empty()) throw Failure("--name lists in the order added: use --search", 2);
  if (!sort) ReadDatabaseUnmapped();
  // The walk has neither a reverse order nor a start position. A bar filter or --os has already
  // set an order, so with those both options pass this test.
  if (!sort && (o.descending || o.offset != 0)) {
    throw Failure("--desc and --offset go with --sort", 2);
  }
  ctx.PrepareLaidOut();
  // A group that is not there is a mistake, not an empty list.
  if (group) RequireGroup(*group);
  // Folded for Matches in the walk; the database query gets the search text as it was typed.
  std::string folded = o.search;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Printed as read, a page at a time: no list of the whole table.
  StreamedTable table(ClientColumns());
  StreamedJsonArray rows;
  uint64_t shown = 0;
  uint64_t matched = 0;
  // Counts each match but prints only up to the limit: with --limit 2 and five matches in the
  // walk, shown ends at 2 and matched at 5.
  auto show = [&](const CLIENTTABLEREC& rec) {
    ++matched;
    if (o.limit != 0 && shown >= o.limit) return;  // counted, not shown
    ++shown;
    if (!ctx.json) return table.Row(ClientRow(rec));
    rows.Add(ctx.record ? RecordToJson(rec) : ClientJson(rec));
  };
  if (sort) {
    // Sorted by the database: one page of at most its limit, from --offset.
    CLIENTQUERY q{};
    // The bit says whether the group ID counts, as the ID is passed as 0 when no group was given.
    q.dwFilters = group ? CLIENTQUERY_BY_GROUP : 0;
    q.wGroupID = group.value_or(0);
    // At most one of connected, disconnected and mask is set, since --status took a single branch
    // above; a field that is not used stays 0.
    q.dwStatusAny = connected ? kDbStatusConnected : mask.value_or(0);
    q.dwStatusNone = disconnected ? kDbStatusConnected : 0;
    q.pszSearch = o.search.c_str();
    // Must follow the assignment of dwFilters above: it ORs its bits in, and a later assignment
    // would wipe them out.
    bar.ApplyTo(&q);
    if (o.os) {
      q.dwFilters |= CLIENTQUERY_BY_OS;
      q.pszOSVersion = o.os->c_str();
    }
    q.dwSort = *sort;
    q.bDescending = o.descending;
    // Clamped before it is narrowed: an offset of 4294967296 would otherwise wrap to 0 and list
    // the first page again.
    q.dwOffset = static_cast<DWORD>(std::min<uint64_t>(o.offset, 0xFFFFFFFFu));
    q.dwLimit = static_cast<DWORD>(
        o.limit == 0 ? CLIENTQUERY_MAX_LIMIT : std::min<uint64_t>(o.limit, CLIENTQUERY_MAX_LIMIT));
    CLIENTTABLEREC* list = nullptr;
    DWORD count = 0;
    DWORD total = 0;
    DWORD error = 0;
    if (!DBQueryClientRecords(&q, &list, &count, &total, &error)) {
      throw Failure("the clients cannot be read (" + DbErrorPhrase(error) + ")");
    }
    // Takes ownership before the first row is printed, so the list is freed even if printing
    // throws.
    std::unique_ptr<CLIENTTABLEREC, FreeRecords> owned(list);
    for (DWORD i = 0; i < count; ++i) show(list[i]);
    // show has counted only the rows of this page; the summary line needs the total for the whole
    // query.
    matched = total;
  } else {
    ForEachClient([&](const CLIENTTABLEREC& rec) {
      const DWORD status = rec.caInfo.dwStatus;
      // A client must pass each filter that was given. For the mask one common bit is enough:
      // status 0xA passes mask 0x8, status 0x2 does not.
      if (group && rec.caInfo.wGroupID != *group) return;
      if (connected && !(status & kDbStatusConnected)) return;
      if (disconnected && (status & kDbStatusConnected)) return;
      if (mask && !(status & *mask)) return;
      // fnmatch returns nonzero for an error as well as for no match, so either way the client is
      // left out.
      if (!o.name.empty() && fnmatch(o.name.c_str(), FieldText(rec.caInfo.wszComputerName).c_str(),
                                     FNM_CASEFOLD) != 0) {
        return;
      }
      if (!folded.empty() && !Matches(rec, folded)) return;
      show(rec);
    });
  }
  if (ctx.json) {
    rows.Finish();
    fmt::print("\n");
    return;
  }
  table.Finish();
  // No count is printed when no row was, even if clients matched but the offset lies past the last
  // one. Positions count from 1: ten rows of 50 after --offset 20 print as "50 clients, 10 shown
  // from position 21".
  if (shown != 0 && ctx.verbosity() != Verbosity::kQuiet) {
    fmt::print("{} client{}{}\n", matched, matched == 1 ? "" : "s",
               shown == matched ? std::string()
               : o.offset != 0  ? fmt::format(", {} shown from position {}", shown, o.offset + 1)
                                : fmt::format(", {} shown", shown));
  }
}

void Add(Context& ctx, const std::string& file) {
  const CLIENTTABLEREC rec = ReadRecordFile(file);
  // The key is the GUID inside the record, used as it stands: it does not go through GuidArgument,
  // so missing braces are not added.
  const std::string guid = NarrowField(rec.caInfo.szClientGUID, CLIENT_GUID_CB);
  if (guid.empty()) throw Failure(file + ": caInfo.szClientGUID is empty");
  ctx.PrepareLaidOut();
  RequireGroup(rec.caInfo.wGroupID);
  // Has to be asked before the write, since afterwards the client exists in either case.
  const bool replaced = ClientExists(guid);
  if (!AddClientTableRecByGUID(guid.c_str(), &rec)) {
    throw Failure("adding client " + guid + " failed (see the trace log)");
  }
  if (ctx.json) {
    PrintJson({{"guid", guid}, {"replaced", replaced}});
  } else {
    fmt::print("{} client {}\n", replaced ? "replaced" : "added", guid);
  }
}

void Delete(Context& ctx, const std::string& guidText) {
  const std::string guid = GuidArgument(guidText);
  ctx.PrepareLaidOut();
  // Asked first because roster's delete answers only yes or no; a failure after this point is then
  // reported as a failed write.
  if (!ClientExists(guid)) throw Failure("no client " + guid);
  if (!DeleteClientTableRecByGUID(guid.c_str())) {
    throw Failure("deleting client " + guid + " failed: " + WriteFailure());
  }
  ctx.json ? PrintJson({{"deleted", guid}}) : fmt::print("deleted client {}\n", guid);
}

struct MoveOptions {
  std::string guid;
  std::string group;
  std::string policy;
};

// Arguments, client and group are all checked before the one write, so a mistake in any of them
// leaves the record untouched.
void Move(Context& ctx, const MoveOptions& o) {
  const std::string guid = GuidArgument(o.guid);
  const WORD group = IdArgument(o.group, "group");
  std::optional<WORD> policy;
  if (!o.policy.empty()) policy = IdArgument(o.policy, "policy");
  ctx.PrepareLaidOut();
  if (!ClientExists(guid)) throw Failure("no client " + guid);
  RequireGroup(group);
  // With a policy, group and policy go in through a single call, so there is no second write that
  // could fail after the first.
  const bool ok = policy ? ChangePolicyAndGroupForClientByGuid(guid.c_str(), group, *policy)
                         : SetClientGroupIDByGUID(guid.c_str(), group);
  if (!ok) throw Failure("moving client " + guid + " failed: " + WriteFailure());
  if (ctx.json) {
    Json j{{"guid", guid}, {"groupId", group}};
    if (policy) j["policyId"] = *policy;
    PrintJson(j);
  } else if (policy) {
    fmt::print("moved client {} to group {} with policy {}\n", guid, group, *policy);
  } else {
    fmt::print("moved client {} to group {}\n", guid, group);
  }
}

// The report and the previous one are names of JSON record files; an empty previous means that
// none was given.
struct MergeOptions {
  std::string guid;
  std::string previous;
  std::string report;
  bool replication = false;
};

void Merge(Context& ctx, const MergeOptions& o) {
  const std::string guid = GuidArgument(o.guid);
  const CLIENTTABLEREC report = ReadRecordFile(o.report);
  std::optional<CLIENTTABLEREC> previous;
  if (!o.previous.empty()) previous = ReadRecordFile(o.previous);
  ctx.PrepareLaidOut();
  // Without the earlier report only a new client may be added. ClientExists looks at the main
  // side, so the test is skipped for replication, where a missing previous report is passed on as
  // null.
  if (!previous && !o.replication && ClientExists(guid)) {
    throw Failure("client " + guid + " is stored: give --previous, the report it sent before", 2);
  }
  DWORD error = 0;
  if (!MergeAndUpdateClientRecordEx(guid.c_str(), previous ? &*previous : nullptr, &report,
                                    o.replication ? 1 : 0, &error)) {
    // The database error is mentioned only if one was set; 0 means the merge failed without giving
    // a code.
    throw Failure(fmt::format("merging the report of client {} failed{} (see the trace log)", guid,
                              error ? fmt::format(" (database error {})", error) : ""));
  }
  // Read back so that the output shows the record as stored after the merge, not the report. If
  // this read fails the command fails too, although the merge has been made.
  const CLIENTTABLEREC rec = Fetch(guid, o.replication);
  if (ctx.json) {
    PrintJson(ctx.record ? RecordToJson(rec) : ClientJson(rec));
  } else {
    fmt::print("merged the report of client {}{}\n", guid,
               o.replication ? " on the replication side" : "");
    PrintClient(rec);
  }
}

}  // namespace

// Each callback holds a shared pointer to its options, which keeps them alive after this function
// returns, as the parser fills them later. ctx is captured by reference and must outlive the
// parse.
void AddClientCommands(CLI::App& app, Context& ctx) {
  CLI::App* client = app.add_subcommand("client", "Clients in the client database, by GUID");
  client->require_subcommand(1);

  auto list = std::make_shared<ListOptions>();
  CLI::App* cmd = client->add_subcommand("list", "List clients");
  cmd->add_option("--group", list->group, "only clients of this group ID");
  cmd->add_option("--status", list->status,
                  "connected, disconnected, or a dwStatus bit mask (any bit set)");
  cmd->add_option("--name", list->name, "computer name pattern (*, ?, [..]; any case)");
  cmd->add_option("--search", list->search,
                  "text in the computer name, the GUID (any case) or the dotted IP");
  cmd->add_option("--sort", list->sort,
                  "name, guid, ip, group, status, os or last-connection (sorted by the database; "
                  "at most 1000 a call, see --offset); default: the order added");
  cmd->add_flag("--desc", list->descending, "with --sort: the other way round");
  cmd->add_option("--limit", list->limit, "show at most this many (0: all); the count says all");
  cmd->add_option("--offset", list->offset, "with --sort: skip this many first");
  cmd->add_option("--os", list->os, "only clients of exactly this OS version text");
  CLI::Option* updated =
      cmd->add_option("--updated", list->updated,
                      "protected clients by signature age, as the dashboard's bars: upToDate, "
                      "72to186, 186to360, 360plus, outdated or protected (see --hours)");
  // The top of the range keeps the threshold within 32 bits: 1000001 * 3600 = 3600003600, below
  // 4294967295. The option is refused without --updated, as nothing else reads it.
  cmd->add_option("--hours", list->hours, "with --updated: the up-to-date threshold in hours")
      ->check(CLI::Range(0u, 1000000u))
      ->needs(updated);
  cmd->add_option("--detections", list->detections,
                  "new, any or affected (new ones and connected within 24 h)");
  cmd->add_flag("--security-protection", list->securityProtection,
                "only clients with security protection (dwAVFlagsA 0x441)");
  cmd->callback([&ctx, list] { List(ctx, *list); });

  // The pair holds the GUID text and the replication flag.
  auto show = std::make_shared<std::pair<std::string, bool>>("", false);
  cmd = client->add_subcommand("show", "Show one client's whole record");
  cmd->add_option("guid", show->first, "the client's GUID")->required();
  cmd->add_flag("--replication", show->second, "read the replication side");
  cmd->callback([&ctx, show] { Show(ctx, show->first, show->second); });

  auto add = std::make_shared<std::string>();
  cmd = client->add_subcommand("add", "Add a client from JSON (replaces one with its GUID)");
  cmd->add_option("file", *add, "JSON record file, - for standard input")->required();
  cmd->callback([&ctx, add] { Add(ctx, *add); });

  auto del = std::make_shared<std::string>();
  cmd = client->add_subcommand("delete", "Delete a client");
  cmd->add_option("guid", *del, "the client's GUID")->required();
  cmd->callback([&ctx, del] { Delete(ctx, *del); });

  auto move = std::make_shared<MoveOptions>();
  cmd = client->add_subcommand("move", "Move a client to a group, optionally with a policy");
  cmd->add_option("guid", move->guid, "the client's GUID")->required();
  // Required even when the aim is to set a policy: the policy is written only together with a
  // group.
  cmd->add_option("--group", move->group, "the group ID")->required();
  cmd->add_option("--policy", move->policy, "the policy ID to set with it");
  cmd->callback([&ctx, move] { Move(ctx, *move); });

  auto merge = std::make_shared<MergeOptions>();
  cmd = client->add_subcommand("merge", "Merge a client's report into its stored record");
  cmd->add_option("guid", merge->guid, "the client's GUID")->required();
  cmd->add_option("--report", merge->report, "the report it has just sent (JSON)")->required();
  cmd->add_option("--previous", merge->previous,
                  "the report it sent before (JSON); without it only a new client is added");
  cmd->add_flag("--replication", merge->replication, "merge on the replication side");
  cmd->callback([&ctx, merge] { Merge(ctx, *merge); });
}

}  // namespace rosterctl
