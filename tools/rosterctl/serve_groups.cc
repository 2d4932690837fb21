// Setting a group's policy. roster marks the group's clients for a policy
// update (ChangePolicyForGroupClients compares with the group's recorded
// policy, so it runs first); the group's record then takes the new policy
// through the client database library, which holds the groups.
#include <fmt/core.h>

#include "outside/clientdb.h"
#include "roster/roster.h"
#include "tools/rosterctl/serve_api.h"

namespace rosterctl::serve {
namespace {

GROUPDETAILS ReadGroup(WORD group) {
  GROUPDETAILS details{};
  DWORD error = 0;
  if (!DBGetGroupDetails(group, &details, &error)) {
    if (error == kDbErrorNoRecord) throw ApiError(kNotFound, fmt::format("no group {}", group));
    throw ApiError(kServerError,
                   fmt::format("group {} cannot be read (database error {})", group, error));
  }
  return details;
}

// The database answers error 11 for a group without clients.
bool GroupHasClients(WORD group) {
  CLIENTTABLEREC* list = nullptr;
  DWORD count = 0;
  DWORD error = 0;
  const WORD value = group;
  const bool ok = DBGetClientsFor(kSelectGroup, &value, sizeof value, 0, &list, &count, &error);
  if (list != nullptr) DBFreeClientTableRecords(list);
  if (!ok && error != kDbErrorNoRecord) {
    throw ApiError(kServerError, fmt::format("the clients of group {} cannot be read", group));
  }
  return ok && count > 0;
}

}  // namespace

Json SetGroupPolicy(const Request& r) {
  const auto id = Query({{"id", r.path.at(0)}}, std::span<const char* const>(kGroupPathNames))
                      .Number("id", 0, 0xFFFF, 0);
  const WORD group = static_cast<WORD>(id);
  if (!r.query.Has("policy")) throw ApiError(kBadRequest, "policy is required");
  const WORD policy = static_cast<WORD>(r.query.Number("policy", 0, 0xFFFF, 0));
  GROUPDETAILS details = ReadGroup(group);
  const WORD previous = details.wPolicyID;
  const bool marked = previous != policy && GroupHasClients(group);
  if (marked && !ChangePolicyForGroupClients(group, policy)) {
    throw ApiError(kServerError, "ChangePolicyForGroupClients failed (see the trace log)");
  }
  details.wPolicyID = policy;
  DWORD error = 0;
  if (previous != policy && !DBSetGroupDetails(&details, &error)) {
    throw ApiError(
        kServerError,
        fmt::format("the policy of group {} cannot be stored (database error {})", group, error));
  }
  return {{"groupId", group},
          {"policyId", policy},
          {"previousPolicyId", previous},
          {"clientsMarked", marked}};
}

}  // namespace rosterctl::serve
