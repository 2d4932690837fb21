// rosterctl group: the bulk changes over the clients of one group
// (ChangeClientsGroupIDAndPolicyID, ChangePolicyForGroupClients). Groups
// themselves are the client database's (roster has no group calls).
#include <fmt/core.h>

#include <memory>

#include "outside/clientdb.h"
#include "roster/roster.h"
#include "tools/rosterctl/json_form.h"
#include "tools/rosterctl/commands.h"
#include "tools/rosterctl/output.h"
#include "tools/rosterctl/text.h"

namespace rosterctl {
namespace {

// Moves all clients of a group or changes a group's policy, and reports what the database holds
// afterwards. Both changes check their arguments, prepare the root, read the groups with ReadGroup
// and collect the clients with ClientsOf before anything is written. After the change, ReadBack
// looks each collected client up again by GUID, so the printed numbers are stored results and not
// assumptions. ListGroups only reads.
GROUPDETAILS ReadGroup(WORD group) {
  GROUPDETAILS details{};
  DWORD error = 0;
  if (!DBGetGroupDetails(group, &details, &error)) {
    throw Failure(error == kDbErrorNoRecord
                      ? fmt::format("no group {} in the client database", group)
                      : fmt::format("group {} cannot be read (database error {})", group, error));
  }
  return details;
}

// The roster query and the database library each have their own release function, so a list must
// go back to the side that gave it.
struct FreeGrouped {
  void operator()(CLIENTTABLEREC* list) const { FreeGroupedClientList(list); }
};

// The group's clients, through roster's grouped query. That call keeps no
// reason for a failure, so the database is asked again for it: "nothing
// matched" is a group without clients.
std::vector<CLIENTTABLEREC> ClientsOf(WORD group) {
  CLIENTTABLEREC* list = nullptr;
  DWORD count = 0;
  if (GetClientListGroupedBy(kSelectGroup, &group, sizeof(group), 0, &list, &count)) {
    // Ownership is taken before the copy, because building the vector can throw. A null list gives
    // an empty vector, whatever the count.
    std::unique_ptr<CLIENTTABLEREC, FreeGrouped> owned(list);
    return std::vector<CLIENTTABLEREC>(list, list + (list ? count : 0));
  }
  CLIENTTABLEREC* again = nullptr;
  DWORD error = 0;
  if (DBGetClientsFor(kSelectGroup, &group, sizeof(group), 0, &again, &count, &error)) {
    // The second query worked, so it offers no reason for the first one's failure. Its list is
    // released before the throw, and the message points to the trace log instead.
    DBFreeClientTableRecords(again);
    throw Failure(fmt::format("the clients of group {} cannot be read (see the trace log)", group));
  }
  if (error == kDbErrorNoRecord) return {};
  throw Failure(
      fmt::format("the clients of group {} cannot be read (database error {})", group, error));
}

// Each client of the change as it is stored now.
struct ChangeResult {
  Table table{{"GUID", "NAME", "GROUP", "POLICY UPDATE PENDING"}};
  Json rows = Json::array();
  size_t inGroup = 0;  // now in the group the change put them in
  size_t marked = 0;   // with the policy-update task raised
};

// Works from the list taken before the change, since after a move the old group no longer leads to
// these clients. Their number may be smaller than the list when some have gone meanwhile.
ChangeResult ReadBack(const std::vector<CLIENTTABLEREC>& clients, WORD group) {
  ChangeResult out;
  for (const CLIENTTABLEREC& before : clients) {
    const std::string guid = NarrowField(before.caInfo.szClientGUID, CLIENT_GUID_CB);
    CAINFO now;
    // A client removed in the meantime is reported as gone and counted in neither total, and the
    // others are still read.
    if (!GetClientAgentInfoByGUID(guid.c_str(), &now)) {
      out.table.Row({guid, FieldText(before.caInfo.wszComputerName), "(gone)", "-"});
      out.rows.push_back({{"guid", guid}, {"gone", true}});
      continue;
    }
    const bool pending = (now.dwfOfflineTask & AS_OFFLINE_PENDING_TASK_POLICY_CHANGED) != 0;
    // A comparison adds 1 when true and 0 when false.
    out.inGroup += now.wGroupID == group;
    out.marked += pending;
    out.table.Row({guid, FieldText(now.wszComputerName), std::to_string(now.wGroupID),
                   pending ? "yes" : "no"});
    out.rows.push_back({{"guid", guid},
                        {"computerName", FieldText(now.wszComputerName)},
                        {"groupId", Val(now.wGroupID)},
                        {"policyUpdatePending", pending}});
  }
  return out;
}

struct MoveOptions {
  std::string from;
  std::string to;
  std::string policy;
};

void MoveClients(Context& ctx, const MoveOptions& o) {
  // The IDs are checked before the root is prepared, so a bad argument fails without touching the
  // database.
  const WORD from = IdArgument(o.from, "group");
  const WORD to = IdArgument(o.to, "group");
  std::optional<WORD> given;
  if (!o.policy.empty()) given = IdArgument(o.policy, "policy");
  if (from == to) throw Failure(fmt::format("--from and --to are both group {}", from), 2);
  ctx.PrepareLaidOut();
  const GROUPDETAILS source = ReadGroup(from);
  // A client moved into a missing group could no longer be read whole.
  const GROUPDETAILS target = ReadGroup(to);
  // Without --policy the clients take the policy of the group they enter. If group 2 has policy 2
  // and group 4 has policy 7, a move from 2 to 4 gives them policy 7.
  const WORD policy = given ? *given : Val(target.wPolicyID);
  const std::vector<CLIENTTABLEREC> clients = ClientsOf(from);
  // An empty group is a normal result, not a failure, so the bulk call is left out and ReadBack
  // gets an empty list.
  if (!clients.empty() && !ChangeClientsGroupIDAndPolicyID(from, to, policy)) {
    throw Failure(
        fmt::format("moving the clients of group {} failed (see the trace log); those moved before "
                    "the failure stay in group {}",
                    from, to));
  }
  ChangeResult out = ReadBack(clients, to);
  // The comparison is with the group the clients leave, because that decides whether their policy
  // changes at all. It selects only the wording of the final message.
  const bool differs = Val(source.wPolicyID) != policy;
  // JSON is handled before the verbosity test, so it is printed even when quiet is asked for.
  if (ctx.json) {
    PrintJson({{"fromGroupId", from},
               {"toGroupId", to},
               {"policyId", policy},
               {"previousPolicyId", Val(source.wPolicyID)},
               {"moved", out.inGroup},
               {"clients", out.rows}});
    return;
  }
  if (ctx.verbosity() == Verbosity::kQuiet) return;
  if (clients.empty()) {
    fmt::print("group {} has no clients: nothing moved\n", from);
    return;
  }
  if (ctx.verbosity() == Verbosity::kVerbose) out.table.Print();
  fmt::print("moved {} clients from group {} to group {}; {}\n", out.inGroup, from, to,
             differs ? fmt::format("policy {} is not group {}'s ({}): {} have a policy "
                                   "update pending",
                                   policy, from, Val(source.wPolicyID), out.marked)
                     : fmt::format("policy {} is group {}'s: no policy update", policy, from));
}

struct FreeGroups {
  void operator()(GROUPLISTENTRY* list) const { DBFreeGroupList(list); }
};

void ListGroups(Context& ctx) {
  ctx.PrepareLaidOut();
  GROUPLISTENTRY* list = nullptr;
  DWORD count = 0;
  DWORD error = 0;
  if (!DBGetGroupList(&list, &count, &error)) {
    throw Failure(fmt::format("the groups cannot be read (database error {})", error));
  }
  // The list is owned from here on, so it is released even if formatting a row throws.
  std::unique_ptr<GROUPLISTENTRY, FreeGroups> owned(list);
  Table table({"GROUP", "NAME", "PARENT", "POLICY", "CLIENTS"});
  Json rows = Json::array();
  for (DWORD i = 0; i < count; ++i) {
    const GROUPDETAILS& g = list[i].details;
    const DWORD clients = Val(list[i].dwClientCount);
    table.Row({std::to_string(Val(g.wGroupID)), FieldText(g.wszGroupName),
               std::to_string(Val(g.wParentGroupID)), std::to_string(Val(g.wPolicyID)),
               std::to_string(clients)});
    rows.push_back(GroupJson(list[i]));
  }
  ctx.json ? PrintJson({{"count", count}, {"groups", rows}}) : table.Print();
}

struct PolicyOptions {
  std::string group;
  std::string policy;
};

void SetPolicy(Context& ctx, const PolicyOptions& o) {
  const WORD group = IdArgument(o.group, "group");
  const WORD policy = IdArgument(o.policy, "policy");
  ctx.PrepareLaidOut();
  GROUPDETAILS details = ReadGroup(group);
  // The old number is kept because details is overwritten below, while the messages and the JSON
  // still need it.
  const WORD old = Val(details.wPolicyID);
  std::vector<CLIENTTABLEREC> clients;
  // When the policy is the same already, nothing is read or written and `clients` stays empty. The
  // JSON then has "changed" false and no clients.
  if (old != policy) {
    // The clients are marked against the group's policy still stored; then
    // the group takes the new one.
    clients = ClientsOf(group);
    // A group without clients skips the marking but still takes the new policy below.
    if (!clients.empty() && !ChangePolicyForGroupClients(group, policy)) {
      throw Failure(fmt::format(
          "marking the clients of group {} failed (see the trace log); the group keeps policy {}",
          group, old));
    }
    // Only this field changes; the rest of the record goes back as ReadGroup returned it, so the
    // name and parent are kept.
    details.wPolicyID = policy;
    DWORD error = 0;
    if (!DBSetGroupDetails(&details, &error)) {
      throw Failure(fmt::format(
          "group {} cannot take policy {} (database error {}); its clients are marked for a "
          "policy update",
          group, policy, error));
    }
  }
  ChangeResult out = ReadBack(clients, group);
  if (ctx.json) {
    PrintJson({{"groupId", group},
               {"policyId", policy},
               {"previousPolicyId", old},
               {"changed", old != policy},
               {"clients", out.rows}});
    return;
  }
  if (ctx.verbosity() == Verbosity::kQuiet) return;
  if (old == policy) {
    fmt::print("group {} has policy {} already: nothing changed\n", group, policy);
    return;
  }
  if (!clients.empty() && ctx.verbosity() == Verbosity::kVerbose) out.table.Print();
  // The two counts can differ, for example when a client was removed between the marking and the
  // reading back.
  fmt::print("group {}: policy {} -> {}; {} of its {} clients have a policy update pending\n",
             group, old, policy, out.marked, clients.size());
}

}  // namespace

// Each subcommand has its own shared options, which its callback keeps alive until parsing runs
// it. The Context is captured by reference and must therefore outlive the parsing.
void AddGroupCommands(CLI::App& app, Context& ctx) {
  CLI::App* group = app.add_subcommand("group", "Changes over all the clients of a group");
  group->require_subcommand(1);

  group->add_subcommand("list", "List the groups with their policy and client count")
      ->callback([&ctx] { ListGroups(ctx); });

  auto move = std::make_shared<MoveOptions>();
  CLI::App* cmd = group->add_subcommand(
      "move-clients",
      "Move every client of a group into another (ChangeClientsGroupIDAndPolicyID); they are "
      "marked for a policy update when --policy is not the old group's");
  cmd->add_option("--from", move->from, "the group ID the clients leave")->required();
  cmd->add_option("--to", move->to, "the group ID they go to")->required();
  cmd->add_option("--policy", move->policy, "their new policy ID (default: the --to group's)");
  cmd->callback([&ctx, move] { MoveClients(ctx, *move); });

  auto policy = std::make_shared<PolicyOptions>();
  cmd = group->add_subcommand(
      "set-policy",
      "Give a group another policy; its clients are marked for a policy update "
      "(ChangePolicyForGroupClients)");
  cmd->add_option("--group", policy->group, "the group ID")->required();
  cmd->add_option("--policy", policy->policy, "the policy ID")->required();
  cmd->callback([&ctx, policy] { SetPolicy(ctx, *policy); });
}

}  // namespace rosterctl
