/*
 * Turns environment variables into the trace settings, then answers from them whether a line is
 * wanted and which path it goes to. A file variable that is set wins over the console root even
 * when empty, and empty means no tracing. The settings keep the pointers getenv returned, so they
 * depend on the environment staying unchanged.
 */
#include "console/tracelog/trace_config.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tracelog {

namespace {

// A decimal number; anything else leaves the default.
int ParseLevel(const char* text, int fallback) {
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (*end != '\0' || errno == ERANGE) return fallback;
  // 3000000000 is cut to INT_MAX where long has 64 bits; -5 becomes 0, which Wanted takes as off.
  if (value > INT_MAX) return INT_MAX;
  if (value < 0) return 0;
  return static_cast<int>(value);
}

uint64_t ParseBytes(const char* text) {
  // The first character must be a digit because strtoull would accept "-1" and wrap it to a huge
  // limit.
  if (text == nullptr || *text < '0' || *text > '9') return kDefaultMaxBytes;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*end != '\0' || errno == ERANGE) return kDefaultMaxBytes;
  return value;
}

bool HasRoot(const TraceConfig& config) {
  return config.file == nullptr && config.root != nullptr && *config.root != '\0';
}

}  // namespace

TraceConfig ReadTraceConfig() {
  TraceConfig config{};
  config.file = std::getenv(kTraceFileVar);
  config.root = config.file == nullptr ? std::getenv(kConsoleRootVar) : nullptr;
  config.maxLevel = ParseLevel(std::getenv(kTraceLevelVar),
                               HasRoot(config) ? kDefaultRootMaxLevel : kDefaultMaxLevel);
  config.maxBytes = ParseBytes(std::getenv(kTraceMaxBytesVar));
  return config;
}

bool Wanted(const TraceConfig& config, int level) {
  const bool hasFile = config.file != nullptr ? *config.file != '\0' : HasRoot(config);
  return hasFile && config.maxLevel > 0 && level <= config.maxLevel;
}

bool TracePath(const TraceConfig& config, char* buffer, size_t size) {
  int n;
  if (config.file != nullptr) {
    if (*config.file == '\0') return false;
    n = std::snprintf(buffer, size, "%s", config.file);
  } else {
    if (!HasRoot(config)) return false;
    const size_t len = std::strlen(config.root);
    // HasRoot has ruled out an empty root, so len - 1 is in range.
    const char* slash = config.root[len - 1] == '/' ? "" : "/";
    n = std::snprintf(buffer, size, "%s%s%s", config.root, slash, kRootTraceName);
  }
  // snprintf returns the full length needed: 16 characters for a 16-byte buffer means a cut path,
  // which is refused.
  return n > 0 && static_cast<size_t>(n) < size;
}

}  // namespace tracelog
