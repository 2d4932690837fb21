// Inside the platform layer: a string resource file read into memory
// (format in string_table_format.h).
#ifndef ROSTER_PLATFORM_STRING_TABLE_H_
#define ROSTER_PLATFORM_STRING_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "roster/wintypes.h"

namespace port::internal {

class StringTable {
 public:
  // Parses a whole file image. Null, with *error set (193), when the image is
  // not a well-formed string resource file.
  static std::unique_ptr<StringTable> Parse(const uint8_t* data, size_t size, DWORD* error);
  // Reads and parses the file at a host path; *error from the file system
  // (126 when it is missing) or from Parse.
  static std::unique_ptr<StringTable> Load(const char* hostPath, DWORD* error);

  // Null when the table has no string `id`.
  const std::u16string* Find(uint32_t id) const;
  size_t size() const { return strings_.size(); }

 private:
  std::unordered_map<uint32_t, std::u16string> strings_;
};

}  // namespace port::internal

#endif  // ROSTER_PLATFORM_STRING_TABLE_H_
