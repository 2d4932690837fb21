// The server event log, newest first: rptsvc.dll's reader, loaded from the
// console root for the one request, as roster loads it to write. It reads
// from the log's end and stops past the limit.
#include <dlfcn.h>
#include <fmt/core.h>

#include <cstdlib>
#include <ctime>

#include "console/rptsvc/rptsvc.h"
#include "tools/rosterctl/serve_api.h"
#include "tools/rosterctl/json_form.h"
#include "tools/rosterctl/text.h"

namespace rosterctl::serve {
namespace {

// Answers an events request by loading a library, letting its log reader call back into this code,
// and turning the entries kept into JSON. Events parses the parameters first, so a bad request
// loads nothing. It then passes the reader OnEvent together with the address of a Reading on its
// own stack, which OnEvent filters and trims while the call runs. Events walks the result
// backwards, so the entry delivered last comes out first. Module closes the library on return and
// on throw, so the function pointer taken from it must not outlive Events.
struct Module {
  void* handle = nullptr;
  ~Module() {
    if (handle != nullptr) dlclose(handle);
  }
};

// What the reading keeps: the newest `limit` entries at or after `since`,
// and whether an older one matches too (the reading stops there).
struct Reading {
  int64_t since = 0;
  size_t limit = 0;
  bool more = false;
  Json newest = Json::array();
};

BOOLEAN ROSTER_CALL OnEvent(uintptr_t context, const SERVEREVENTREC* event) {
  Reading& reading = *reinterpret_cast<Reading*>(context);
  if (event->tTime < reading.since) return 1;
  if (reading.newest.size() == reading.limit) {
    reading.more = true;
    return 0;
  }
  try {
    std::u16string text;
    for (const WCHAR* p = event->strMessage; p != nullptr && *p != 0; ++p) text.push_back(*p);
    reading.newest.push_back(EventJson(event->tTime, event->dwEventType, Utf16ToUtf8(text)));
    return 1;
  } catch (...) {
    return 0;  // out of memory: the reading stops
  }
}

// "2026-12-24T15:10:49Z" or seconds since 1970.
int64_t SinceParameter(const Query& query) {
  const std::string text = query.Text("since", 32);
  // Absent and empty both mean no lower bound, since no time is below INT64_MIN.
  if (text.empty()) return INT64_MIN;
  if (text.find_first_not_of("0123456789") == std::string::npos) {
    return static_cast<int64_t>(query.Number("since", 0, 253402300799, 0));
  }
  struct tm t {};
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &t);
  // strptime stops where the format ends, so the check on `*end` is what refuses trailing text.
  if (end == nullptr || *end != '\0') {
    throw ApiError(kBadRequest, "since takes a time as 2026-12-24T15:10:49Z or seconds since 1970");
  }
  // timegm reads the fields as UTC; mktime would shift them by the server's time zone.
  return static_cast<int64_t>(timegm(&t));
}

}  // namespace

Json Events(const Request& r) {
  Reading reading;
  reading.since = SinceParameter(r.query);
  reading.limit = r.query.Number("limit", 1, kMaxListedEvents, 200);
  const char* root = std::getenv("ROSTER_CONSOLE_ROOT");
  if (root == nullptr || *root == '\0') throw ApiError(kServerError, "no console root");
  const std::string path = std::string(root) + "rptsvc.dll";
  Module module;
  module.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module.handle == nullptr) {
    throw ApiError(kServerError, "the report service cannot be loaded from the console root");
  }
  const auto read = reinterpret_cast<PFNREADSERVEREVENTLOG>(
      dlsym(module.handle, kReadServerEventLogNewestFirstName));
  if (read == nullptr) throw ApiError(kServerError, "the report service has no event log reader");
  DWORD error = 0;
  if (!read(OnEvent, reinterpret_cast<uintptr_t>(&reading), &error)) {
    throw ApiError(kServerError, fmt::format("the event log cannot be read (error {})", error));
  }
  const size_t count = reading.newest.size();
  return {{"count", count}, {"more", reading.more}, {"events", std::move(reading.newest)}};
}

}  // namespace rosterctl::serve
