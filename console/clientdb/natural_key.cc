/*
 * Builds sort keys whose plain byte order puts embedded numbers in numeric order; NaturalKeyOfText
 * lower-cases ASCII letters, then hands over to NaturalKey.
 */
#include "console/clientdb/natural_key.h"

namespace clientdb {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string NaturalKey(std::string_view folded) {
  std::string key;
  key.reserve(folded.size() + 8);
  size_t i = 0;
  while (i < folded.size()) {
    if (!IsDigit(folded[i])) {
      key.push_back(folded[i++]);
      continue;
    }
    while (i < folded.size() && folded[i] == '0') ++i;
    const size_t start = i;
    while (i < folded.size() && IsDigit(folded[i])) ++i;
    // "pc-010" gives "pc-", '0', the bytes 0 and 2, then "10"; "pc-2" has length 1 there and sorts
    // first. A run of zeros alone has length 0 and adds no digits.
    const size_t length = i - start;
    key.push_back('0');
    key.push_back(static_cast<char>(length >> 8 & 0xFF));
    key.push_back(static_cast<char>(length & 0xFF));
    key.append(folded.substr(start, length));
  }
  return key;
}

std::string NaturalKeyOfText(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return NaturalKey(folded);
}

}  // namespace clientdb
