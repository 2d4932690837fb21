// What the dashboard's charts count: the groups with their clients, and
// the per-OS statistics, both from the client database library.
#include <fmt/core.h>

#include <memory>

#include "outside/clientdb.h"
#include "roster/clientdb_types.h"
#include "tools/rosterctl/json_form.h"
#include "tools/rosterctl/serve_api.h"
#include "tools/rosterctl/text.h"

namespace rosterctl::serve {
namespace {

// Lets a unique_ptr give the list back through the library's own free call instead of delete.
struct FreeGroups {
  void operator()(GROUPLISTENTRY* list) const { DBFreeGroupList(list); }
};

// The same for the statistics buffer, which the library hands out as void*; the default deleter
// cannot delete a void pointer, so this type is required. The error is dropped, since a destructor
// has no one to report it to.
struct FreeStats {
  void operator()(void* data) const {
    DWORD error = 0;
    DBFreeOrvStatisticsData(data, 0, &error);
  }
};

}  // namespace

Json GroupList(const Request&) {
  GROUPLISTENTRY* list = nullptr;
  DWORD count = 0;
  DWORD error = 0;
  if (!DBGetGroupList(&list, &count, &error)) {
    throw ApiError(kServerError,
                   fmt::format("the groups cannot be read (database error {})", error));
  }
  // Owned before the JSON is built, so that the list is freed even if a push_back throws.
  std::unique_ptr<GROUPLISTENTRY, FreeGroups> owned(list);
  Json groups = Json::array();
  for (DWORD i = 0; i < count; ++i) groups.push_back(GroupJson(list[i]));
  return {{"count", count}, {"groups", groups}};
}

Json OsList(const Request&) {
  void* data = nullptr;
  DWORD error = 0;
  // An explicit array, so that a console without clients answers [] and not null.
  Json systems = Json::array();
  if (!DBGetOrvStatisticsData(&data, &error)) {
    // No client yet: no OS counted.
    if (error == kDbErrorNoRecord) return {{"count", 0}, {"systems", systems}};
    throw ApiError(kServerError,
                   fmt::format("the per-OS figures cannot be read (database error {})", error));
  }
  // Everything below points into this buffer; the values must be in the JSON before it is freed on
  // return.
  std::unique_ptr<void, FreeStats> owned(data);
  const auto* stats = static_cast<const ORVSTATISTICSDATA*>(data);
  const DWORD count = Val(stats->dwEntryCount);
  for (DWORD i = 0; i < count; ++i) {
    const ORVSTATENTRY& e = stats->aEntry[i];
    systems.push_back({{"os", FieldText(e.wszOSVersion)},
                       {"clients", Val(e.dwClientCount)},
                       {"connected", Val(e.dwConnectedCount)},
                       {"protected", Val(e.dwProtectedCount)}});
  }
  return {{"count", count}, {"systems", systems}};
}

}  // namespace rosterctl::serve
