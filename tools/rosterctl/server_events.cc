// The server event log through rptsvc.dll, loaded by its path in the console
// root for the one reading, as the library loads it to write.
#include "tools/rosterctl/server_events.h"

#include <dlfcn.h>
#include <fmt/core.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>

#include "console/rptsvc/rptsvc.h"
#include "platform/port.h"
#include "tools/rosterctl/context.h"
#include "tools/rosterctl/text.h"

namespace rosterctl {
namespace {

// Owns one dlopen handle. Not copyable, because a copy would close the same handle again.
class Module {
 public:
  // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a read. The constructor
  // does not throw; the caller tests get() for null.
  explicit Module(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~Module() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  void* get() const { return handle_; }

 private:
  void* handle_;
};

// What OnEvent() needs, passed through the reader as an integer. It and the vector it points to
// live on the caller's stack, for one read call only.
struct Sink {
  std::vector<ServerEvent>* events;
  std::optional<int64_t> since;
  size_t limit;
  std::exception_ptr failure;
};

// Called from inside the module: nothing is thrown across it.
BOOLEAN ROSTER_CALL OnEvent(uintptr_t context, const SERVEREVENTREC* event) {
  auto* sink = reinterpret_cast<Sink*>(context);
  // An older entry is skipped but the reading goes on, and it does not count towards the limit.
  if (sink->since && event->tTime < *sink->since) return 1;
  try {
    std::u16string text;
    if (event->strMessage != nullptr) text = event->strMessage;
    sink->events->push_back({event->tTime, event->dwEventType, Utf16ToUtf8(text)});
    // With limit 2, the first entry leaves size 1 and returns 1 to go on; the second makes it 2
    // and returns 0 to stop.
    return sink->limit == 0 || sink->events->size() < sink->limit ? 1 : 0;
  } catch (...) {
    sink->failure = std::current_exception();
    return 0;
  }
}

// Reads exactly n digits at `at`; false when the text is too short or holds anything else, and
// then *value is not to be used.
bool Digits(const std::string& s, size_t at, size_t n, int* value) {
  if (at + n > s.size()) return false;
  *value = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    *value = *value * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::vector<ServerEvent> ReadNewestServerEvents(const std::string& root,
                                                std::optional<int64_t> since, size_t limit) {
  const std::string path = root + "rptsvc.dll";
  std::error_code ec;
  // With the error code given, a path that cannot be examined counts as absent instead of
  // throwing.
  if (!std::filesystem::exists(path, ec)) {
    throw Failure("no rptsvc.dll in the console root " + root + ": run `rosterctl init`");
  }
  // Must stay loaded until the read is over. The events hold their own copies of the text, so they
  // outlast it.
  Module module(path);
  if (module.get() == nullptr) throw Failure(fmt::format("cannot load {}: {}", path, dlerror()));
  auto read = reinterpret_cast<PFNREADSERVEREVENTLOG>(
      dlsym(module.get(), kReadServerEventLogNewestFirstName));
  if (read == nullptr) throw Failure(path + " has no " + kReadServerEventLogNewestFirstName);
  std::vector<ServerEvent> events;
  Sink sink{&events, since, limit, nullptr};
  DWORD error = 0;
  const BOOLEAN ok = read(OnEvent, reinterpret_cast<uintptr_t>(&sink), &error);
  // Tested before ok, so that the callback's own exception is the one reported.
  if (sink.failure) std::rethrow_exception(sink.failure);
  if (!ok) throw Failure(fmt::format("the server event log cannot be read (error {})", error));
  return events;
}

std::optional<int64_t> ParseIsoTime(const std::string& s) {
  int year, month, day, hour = 0, minute = 0, second = 0;
  // The length test comes before s[4] and s[7] are looked at.
  if (!Digits(s, 0, 4, &year) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2, &month) ||
      s[7] != '-' || !Digits(s, 8, 2, &day)) {
    return std::nullopt;
  }
  size_t at = 10;
  if (at < s.size() && (s[at] == 'T' || s[at] == ' ')) {
    // A time needs its minutes: "T15" alone is refused.
    if (!Digits(s, at + 1, 2, &hour) || at + 3 >= s.size() || s[at + 3] != ':' ||
        !Digits(s, at + 4, 2, &minute)) {
      return std::nullopt;
    }
    at += 6;
    if (at < s.size() && s[at] == ':') {
      if (!Digits(s, at + 1, 2, &second)) return std::nullopt;
      at += 3;
    }
  }
  // Seconds ahead of UTC. The sign covers hours and minutes alike, so "-00:30" gives -1800.
  int64_t offset = 0;
  if (at < s.size() && s[at] == 'Z') {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    const int sign = s[at] == '-' ? -1 : 1;
    int oh, om;
    if (!Digits(s, at + 1, 2, &oh)) return std::nullopt;
    at += 3;
    if (at < s.size() && s[at] == ':') ++at;
    if (!Digits(s, at, 2, &om) || oh > 23 || om > 59) return std::nullopt;
    at += 2;
    offset = sign * (oh * 3600 + om * 60);
  }
  // Anything left over, such as fractions of a second, refuses the whole text.
  if (at != s.size()) return std::nullopt;
  // February has 29 here; the leap test below refuses that day in other years, so 2000-02-29
  // passes and 1900-02-29 does not.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] ||
      (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  SYSTEMTIME fields{};
  fields.wYear = static_cast<WORD>(year);
  fields.wMonth = static_cast<WORD>(month);
  fields.wDay = static_cast<WORD>(day);
  fields.wHour = static_cast<WORD>(hour);
  fields.wMinute = static_cast<WORD>(minute);
  fields.wSecond = static_cast<WORD>(second);
  // "2026-12-24T15:10+01:00" has offset 3600, so 15:10 becomes 14:10 UTC.
  return port::FieldsAsUtcSeconds(fields) - offset;
}

}  // namespace rosterctl
