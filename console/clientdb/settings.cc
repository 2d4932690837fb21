/*
 * Turns two environment variables into settings for a connection. An unset or empty variable means
 * the default; any other unusable text is traced and refused with kDbErrorBadSetting, not replaced
 * by a default.
 */
#include "console/clientdb/settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "console/clientdb/trace.h"
#include "outside/clientdb.h"

namespace clientdb {

DWORD ReadDurability(Durability* out) {
  const char* value = std::getenv(kDurabilityVariable);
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

DWORD ReadMapBytes(int64_t* bytes) {
  *bytes = -1;
  const char* value = std::getenv(kReadMapVariable);
  if (value == nullptr || *value == '\0') return 0;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(value, &end, 10);
  // strtoll would accept leading blanks or a sign, so the first character must be a digit. "64k"
  // fails because parsing stops at the k, and an overflow shows in errno, hence cleared
  // beforehand.
  if (errno != 0 || *end != '\0' || n < 0 || value[0] < '0' || value[0] > '9') {
    CLIENTDB_TRACE(kTraceError, "ReadMapBytes", "settings",
                   "%s must be a number of bytes, not \"%s\": the database is not opened.",
                   kReadMapVariable, value);
    return kDbErrorBadSetting;
  }
  *bytes = n;
  return 0;
}

}  // namespace clientdb
