// Counting the unmanaged-machine list: one machine per line, named once
// however often the enumeration saw it.
#include "console/netenum/machine_list.h"

#include <string>
#include <unordered_set>

namespace netenum {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr size_t kMaxNameBytes = 259 * 3;  // a computer name of 259 UTF-16 units

// Dotted decimal, four parts of 0 to 255 without leading zeros.
bool IsIpv4(std::string_view s) {
  int parts = 0;
  while (true) {
    size_t n = 0;
    unsigned v = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9' && n < 3) {
      v = v * 10 + static_cast<unsigned>(s[n] - '0');
      ++n;
    }
    if (n == 0 || v > 255 || (n > 1 && s[0] == '0')) return false;
    s.remove_prefix(n);
    if (++parts == 4) return s.empty();
    if (s.empty() || s[0] != '.') return false;
    s.remove_prefix(1);
  }
}

// Printable text, no blanks at either end, valid UTF-8 as far as its lead
// and continuation bytes go.
bool IsName(std::string_view s) {
  if (s.empty() || s.size() > kMaxNameBytes || s.front() == ' ' || s.back() == ' ') return false;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80           ? 1
                 : (c >> 5) == 0x6  ? 2
                 : (c >> 4) == 0xE  ? 3
                 : (c >> 3) == 0x1E ? 4
                                    : 0;
    if (len == 0 || (len == 1 && (c < 0x20 || c == 0x7F)) || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    }
    i += len;
  }
  return true;
}

// Computer names compare without regard to ASCII case.
std::string Folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

bool CountMachineList(std::string_view content, UNPROTECTEDINFO* info) {
  if (content.size() > kMaxListBytes || content.find('\0') != std::string_view::npos) return false;
  if (content.substr(0, kBom.size()) == kBom) content.remove_prefix(kBom.size());
  UNPROTECTEDINFO counts{};
  std::unordered_set<std::string> seen;
  while (!content.empty()) {
    const size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    const std::string_view name = line.substr(0, tab);
    const bool hasAddress = tab != std::string_view::npos;
    if (!IsName(name) || (hasAddress && !IsIpv4(line.substr(tab + 1)))) return false;
    ++counts.dwListed;
    if (!seen.insert(Folded(name)).second) {
      ++counts.dwDuplicates;
    } else if (!hasAddress) {
      ++counts.dwWithoutAddress;
    }
  }
  counts.dwUnprotected = counts.dwListed - counts.dwDuplicates;
  *info = counts;
  return true;
}

}  // namespace netenum
