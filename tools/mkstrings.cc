// mkstrings: writes a string resource file (the form that LoadLibraryExW
// opens with kLoadLibraryAsDataFile, platform/string_table_format.h) from a
// UTF-8 text file of lines "id<TAB>text".
//
//   mkstrings INPUT OUTPUT
//
// The id is decimal or 0x-prefixed hexadecimal, at most 32 bits. In the
// text, \n, \t and \\ stand for a line feed, a tab and a backslash; any
// other backslash stays as it is. Empty lines and lines starting with '#'
// are skipped; a line may end in CR LF. An id given twice, a malformed line
// or text that is not UTF-8 is an error: nothing is written and the exit
// status is 1.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "platform/coding.h"
#include "platform/string_table_format.h"

namespace {

struct Entry {
  uint32_t id;
  std::u16string text;
};

bool ParseId(const std::string& s, uint32_t* id) {
  if (s.empty() || s[0] == '-' || s[0] == '+' || s[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  if (errno != 0 || end == s.c_str() || *end != 0 || v > 0xFFFFFFFFull) return false;
  *id = static_cast<uint32_t>(v);
  return true;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char next = s[i + 1];
      if (next == 'n' || next == 't' || next == '\\') {
        out.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : '\\');
        ++i;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Strict UTF-8 to UTF-16: overlong forms, surrogates and values past
// U+10FFFF are refused.
bool ToUtf16(const std::string& s, std::u16string* out) {
  for (size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t more;
    if (b0 < 0x80) {
      cp = b0;
      more = 0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      cp = b0 & 0x1F;
      more = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      cp = b0 & 0x0F;
      more = 2;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      cp = b0 & 0x07;
      more = 3;
    } else {
      return false;
    }
    if (s.size() - i <= more) return false;  // cut off at the end
    for (size_t k = 1; k <= more; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(cp));
    }
    i += more + 1;
  }
  return true;
}

std::vector<uint8_t> Encode(const std::vector<Entry>& entries) {
  std::vector<uint8_t> out(port::kStringTableHeaderBytes);
  std::memcpy(out.data(), port::kStringTableMagic, sizeof port::kStringTableMagic);
  port::EncodeFixed32(out.data() + 4, port::kStringTableVersion);
  port::EncodeFixed32(out.data() + 8, static_cast<uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    const size_t at = out.size();
    out.resize(at + port::kStringTableEntryHeaderBytes + 2 * e.text.size());
    port::EncodeFixed32(out.data() + at, e.id);
    port::EncodeFixed32(out.data() + at + 4, static_cast<uint32_t>(e.text.size()));
    for (size_t u = 0; u < e.text.size(); ++u) {
      port::EncodeFixed16(out.data() + at + port::kStringTableEntryHeaderBytes + 2 * u, e.text[u]);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: mkstrings INPUT OUTPUT\n";
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "mkstrings: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::vector<Entry> entries;
  std::set<uint32_t> seen;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    Entry e{};
    if (tab == std::string::npos || !ParseId(line.substr(0, tab), &e.id)) {
      std::cerr << "mkstrings: " << argv[1] << ":" << number << ": expected id<TAB>text\n";
      return 1;
    }
    if (!ToUtf16(Unescape(line.substr(tab + 1)), &e.text)) {
      std::cerr << "mkstrings: " << argv[1] << ":" << number << ": text is not UTF-8\n";
      return 1;
    }
    if (!seen.insert(e.id).second) {
      std::cerr << "mkstrings: " << argv[1] << ":" << number << ": id " << e.id << " given twice\n";
      return 1;
    }
    entries.push_back(std::move(e));
  }
  const std::vector<uint8_t> image = Encode(entries);
  if (image.size() > port::kStringTableMaxBytes) {
    std::cerr << "mkstrings: the strings do not fit one file\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()),
            static_cast<std::streamsize>(image.size()));
  out.close();
  if (!out) {
    std::cerr << "mkstrings: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
