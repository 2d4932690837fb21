// The string resource file: what LoadLibraryExW opens with
// kLoadLibraryAsDataFile and LoadStringW reads. tools/mkstrings writes it.
// Little-endian throughout:
//
//   offset 0   4 bytes   magic "RSTR"
//   offset 4   uint32    format version, 1
//   offset 8   uint32    entry count n
//   offset 12  n entries, back to back:
//                uint32  string id
//                uint32  length in UTF-16 units (no terminator stored)
//                length * 2 bytes of UTF-16LE text
//
// The file ends right after the last entry. A file that is shorter or longer
// than its entries say, holds an id twice, or is larger than
// kStringTableMaxBytes is refused as a whole.
#ifndef ROSTER_PLATFORM_STRING_TABLE_FORMAT_H_
#define ROSTER_PLATFORM_STRING_TABLE_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace port {

inline constexpr uint8_t kStringTableMagic[4] = {'R', 'S', 'T', 'R'};
inline constexpr uint32_t kStringTableVersion = 1;
inline constexpr size_t kStringTableHeaderBytes = 12;
inline constexpr size_t kStringTableEntryHeaderBytes = 8;
inline constexpr size_t kStringTableMaxBytes = 16u << 20;

}  // namespace port

#endif  // ROSTER_PLATFORM_STRING_TABLE_FORMAT_H_
