/*
 * Converts text between UTF-8 and UTF-16, sets up a temporary console root, moves files as byte
 * vectors and builds client records. Record names pass through the same UTF-8 decoder that tests
 * call directly, so both yield the same units. The console root object owns its folder and changes
 * a process-wide environment variable, so code that reads the variable must run while the object
 * lives.
 */
#include "tests/util/testutil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace roster_test {

// Decodes without validating. The lead byte gives the length n and each following byte adds six
// bits: C3 A9 becomes (3 << 6) | 0x29 = 0xE9. A sequence cut off by the end of the string yields
// the bits read so far.
std::u16string U(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    uint32_t c = static_cast<uint8_t>(s[i]);
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (n == 2) c &= 0x1F;
    if (n == 3) c &= 0x0F;
    if (n == 4) c &= 0x07;
    for (size_t k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (s[i + k] & 0x3F);
    i += n;
    // Code points above 0xFFFF need two units: 0x1F600 leaves 0xF600, which splits into 0xD83D and
    // 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string Utf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    // Joins a high unit only with a low one right after it. An unpaired surrogate falls through to
    // the three-byte form, so it is kept rather than dropped.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Fields of packed records may be misaligned: read and write them bytewise.
std::string Utf8(const WCHAR* text) {
  if (text == nullptr) return {};
  std::u16string s;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  for (;; bytes += sizeof(WCHAR)) {
    char16_t unit;
    std::memcpy(&unit, bytes, sizeof(unit));
    if (unit == 0) break;
    s.push_back(unit);
  }
  return Utf8(s);
}

TempConsoleRoot::TempConsoleRoot() {
  // The value is copied because the setenv below may invalidate the pointer. The flag tells a
  // variable set to empty text from one that was unset.
  if (const char* old = std::getenv("ROSTER_CONSOLE_ROOT")) {
    saved_ = old;
    hadSaved_ = true;
  }
  std::string tmpl = (std::filesystem::temp_directory_path() / "roster-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = std::string(buf.data()) + "/";
  for (const char* sub : {"config", "viruslog", "webconsole", "webconsole/cgi"}) {
    std::filesystem::create_directories(root_ + sub);
  }
  setenv("ROSTER_CONSOLE_ROOT", root_.c_str(), 1);
}

TempConsoleRoot::~TempConsoleRoot() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
  if (hadSaved_) {
    setenv("ROSTER_CONSOLE_ROOT", saved_.c_str(), 1);
  } else {
    unsetenv("ROSTER_CONSOLE_ROOT");
  }
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

// A file that cannot be opened gives an empty vector, just as an empty file does; FileExists tells
// them apart.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Cuts to leave room for the terminator. Bytes after it keep their old values, so in MakeRecord
// they stay seed-filled.
void SetName(WCHAR* field, const std::string& utf8) {
  std::u16string s = U(utf8);
  if (s.size() > CLIENT_NAME_CCH - 1) s.resize(CLIENT_NAME_CCH - 1);
  s.push_back(0);
  std::memcpy(field, s.data(), s.size() * sizeof(WCHAR));
}

CLIENTTABLEREC MakeRecord(const std::string& guid, const std::string& computerName, DWORD ip,
                          uint32_t seed) {
  CLIENTTABLEREC rec;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&rec);
  // The same seed gives the same bytes. With seed 0, x starts at 1, steps to 0x41C67EA6, and the
  // first byte written is 0xC6.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < sizeof(rec); ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>(x >> 16);
  }
  // Unlike the name, the whole GUID field is cleared first, so nothing from the seed remains
  // behind the text.
  std::memset(rec.caInfo.szClientGUID, 0, sizeof(rec.caInfo.szClientGUID));
  std::snprintf(rec.caInfo.szClientGUID, sizeof(rec.caInfo.szClientGUID), "%s", guid.c_str());
  SetName(rec.caInfo.wszComputerName, computerName);
  rec.caInfo.dwIPAddress = ip;
  return rec;
}

}  // namespace roster_test
