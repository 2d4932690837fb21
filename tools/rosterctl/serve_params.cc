// Query parameters of the dashboard's API, checked before anything is read.
#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "roster/record.h"
#include "tools/rosterctl/serve_api.h"
#include "tools/rosterctl/text.h"

namespace rosterctl::serve {
namespace {

// An unknown name as the refusal shows it: its first 40 bytes, cut before
// a character they would split; a name that is not UTF-8 is not shown.
std::string UnknownName(const std::string& name) {
  constexpr size_t kShown = 40;
  size_t cut = std::min(name.size(), kShown);
  // name[cut] is the first byte left out, and exists only when the name is longer than the cut. If
  // a two-byte character fills bytes 39 and 40, byte 40 is a continuation byte, so the cut moves
  // back to 39 and drops the character whole.
  if (cut < name.size()) {
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  }
  const std::string shown = name.substr(0, cut);
  if (!Utf8ToUtf16(shown)) return "unknown parameter (its name is not UTF-8)";
  return "unknown parameter: " + shown;
}

}  // namespace

// Throws at the first bad parameter, before the endpoint runs, so a misspelt name is refused and
// does not silently leave a default in force.
Query::Query(const Params& params, std::span<const char* const> allowed) {
  for (const auto& param : params) {
    const std::string& name = param.first;
    const std::string& value = param.second;
    const bool known =
        std::any_of(allowed.begin(), allowed.end(), [&name](const char* a) { return name == a; });
    if (!known) throw ApiError(kBadRequest, UnknownName(name));
    // emplace keeps the first value and reports the second. The name is one of the allowed ones by
    // now, so it can be shown whole.
    if (!values_.emplace(name, value).second) {
      throw ApiError(kBadRequest, "parameter given twice: " + name);
    }
  }
}

// An absent parameter gives `fallback` without a range check; one present but empty is refused.
uint64_t Query::Number(const char* name, uint64_t min, uint64_t max, uint64_t fallback) const {
  const auto it = values_.find(name);
  if (it == values_.end()) return fallback;
  errno = 0;
  const std::string& text = it->second;
  // strtoull alone would accept blanks and signs, and would wrap "-1" to a huge number. Twenty
  // digits are the length of the largest 64-bit value; a larger number of that length is caught by
  // ERANGE, which is why errno is cleared first.
  const bool digits =
      !text.empty() && text.size() <= 20 &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  // Decimal only: a leading 0 is not octal here.
  const unsigned long long value = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
  if (!digits || errno == ERANGE || value < min || value > max) {
    throw ApiError(kBadRequest,
                   fmt::format("{} takes a whole number from {} to {}", name, min, max));
  }
  return value;
}

// Absent and empty both give "". The limit counts bytes, not characters.
std::string Query::Text(const char* name, size_t maxBytes) const {
  const auto it = values_.find(name);
  if (it == values_.end()) return "";
  if (it->second.size() > maxBytes) {
    throw ApiError(kBadRequest, fmt::format("{} is longer than {} bytes", name, maxBytes));
  }
  if (!Utf8ToUtf16(it->second)) throw ApiError(kBadRequest, std::string(name) + " is not UTF-8");
  return it->second;
}

std::string Query::Choice(const char* name, std::initializer_list<const char*> choices,
                          const char* fallback) const {
  const auto it = values_.find(name);
  if (it == values_.end()) return fallback;
  // The match is exact, case included. `fallback` need not be among the choices.
  for (const char* c : choices) {
    if (it->second == c) return c;
  }
  std::string list;
  for (const char* c : choices) list += (list.empty() ? "" : ", ") + std::string(c);
  throw ApiError(kBadRequest, fmt::format("{} takes one of: {}", name, list));
}

std::string GuidParameter(const std::string& text) {
  const bool printable =
      std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F; });
  // Checks length and characters only, not the shape of a GUID. all_of holds for an empty text,
  // hence the separate test.
  if (text.empty() || text.size() > CLIENT_GUID_CB - 1 || !printable) {
    throw ApiError(kBadRequest,
                   fmt::format("not a GUID (1 to {} printable characters)", CLIENT_GUID_CB - 1));
  }
  return text;
}

}  // namespace rosterctl::serve
