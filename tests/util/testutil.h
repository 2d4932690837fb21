// Helpers shared by the tests: UTF-16 text, temporary console roots, files
// as bytes, and records built field by field.
#ifndef ROSTER_TESTS_UTIL_TESTUTIL_H_
#define ROSTER_TESTS_UTIL_TESTUTIL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "roster/record.h"

namespace roster_test {

// UTF-8 to UTF-16 and back.
std::u16string U(const std::string& utf8);
std::string Utf8(const WCHAR* text);
std::string Utf8(const std::u16string& text);

// A fresh console root in a temporary folder with config/, viruslog/ and
// webconsole/ inside; ROSTER_CONSOLE_ROOT points at it (with a trailing
// '/') while the object lives. The folder is removed afterwards.
class TempConsoleRoot {
 public:
  TempConsoleRoot();
  ~TempConsoleRoot();
  TempConsoleRoot(const TempConsoleRoot&) = delete;
  TempConsoleRoot& operator=(const TempConsoleRoot&) = delete;

  const std::string& path() const { return root_; }  // ends with '/'
  std::string File(const std::string& name) const { return root_ + name; }
  std::string ConfigDir() const { return root_ + "config/"; }
  std::string VirusLogDir() const { return root_ + "viruslog/"; }

 private:
  std::string root_;
  std::string saved_;
  bool hadSaved_ = false;
};

bool FileExists(const std::string& path);
std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// A record with every byte set from a seed, then the keys set: a record that
// differs from a zeroed one everywhere.
CLIENTTABLEREC MakeRecord(const std::string& guid, const std::string& computerName, DWORD ip,
                          uint32_t seed = 1);
void SetName(WCHAR* field, const std::string& utf8);

}  // namespace roster_test

#endif  // ROSTER_TESTS_UTIL_TESTUTIL_H_
