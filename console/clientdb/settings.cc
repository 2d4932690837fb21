/*
 * Maps one environment variable, compared without regard to case, to a durability mode; unset or
 * empty means full, and an unknown word is an error that leaves *out unset.
 */
#include "console/clientdb/settings.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "console/clientdb/trace.h"
#include "outside/clientdb.h"

namespace clientdb {

DWORD ReadDurability(Durability* out) {
  const char* value = std::getenv(kDurabilityVariable);
  // The null test comes first because the other two read through the pointer.
  if (value == nullptr || *value == '\0' || strcasecmp(value, "full") == 0) {
    *out = Durability::kFull;
    return 0;
  }
  if (strcasecmp(value, "normal") == 0) {
    *out = Durability::kNormal;
    return 0;
  }
  CLIENTDB_TRACE(kTraceError, "ReadDurability", "settings",
                 "%s must be full or normal, not \"%s\": the database is not opened.",
                 kDurabilityVariable, value);
  return kDbErrorBadSetting;
}

}  // namespace clientdb
