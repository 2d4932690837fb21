/*
 * Turns two environment variables into a TraceConfig on each call: an empty path becomes null, and
 * a numeric level is clamped to 0..INT_MAX.
 */
#include "console/tracelog/trace_config.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace tracelog {

namespace {

// A decimal number; anything else leaves the default.
int ParseLevel(const char* text) {
  if (text == nullptr || *text == '\0') return kDefaultMaxLevel;
  char* end = nullptr;
  // strtol leaves errno alone on success, so a stale ERANGE would reject a good number.
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (*end != '\0' || errno == ERANGE) return kDefaultMaxLevel;
  if (value > INT_MAX) return INT_MAX;
  if (value < 0) return 0;
  return static_cast<int>(value);
}

}  // namespace

TraceConfig ReadTraceConfig() {
  const char* path = std::getenv(kTraceFileVar);
  if (path != nullptr && *path == '\0') path = nullptr;
  return TraceConfig{path, ParseLevel(std::getenv(kTraceLevelVar))};
}

}  // namespace tracelog
