/*
 * Maps a column name to a place in CLIENTTABLEREC and measures whether a caller's bytes form a
 * valid value for it. FindColumn searches a constant table whose entries give offset, width and
 * type; ColumnValueSize then uses the width and type of such an entry. Neither changes any state,
 * and the returned Column pointers refer to static storage, so they stay valid and are not freed.
 */
#include "console/clientdb/columns.h"

#include <cstring>

namespace clientdb {

namespace {

// Each macro expands to two initialisers, the offset and the width of a Column. The offset counts
// from the start of the whole record, not of the sub-record, which is what PartOf relies on.
#define CA(field) offsetof(CLIENTTABLEREC, caInfo) + offsetof(CAINFO, field), sizeof(CAINFO::field)
#define OS(field) offsetof(CLIENTTABLEREC, osInfo) + offsetof(OSINFO, field), sizeof(OSINFO::field)
#define AV(field) offsetof(CLIENTTABLEREC, avInfo) + offsetof(AVINFO, field), sizeof(AVINFO::field)

// The GUID is the key and is not in the list: it changes only with the
// whole record.
constexpr Column kColumns[] = {
    {"ComputerName", CA(wszComputerName), ColumnType::kText16},
    {"DomainName", CA(wszDomainName), ColumnType::kText16},
    {"UserName", CA(wszUserName), ColumnType::kText16},
    {"IPAddress", CA(dwIPAddress), ColumnType::kFixed},
    {"ClientType", CA(dwClientType), ColumnType::kFixed},
    {"Status", CA(dwStatus), ColumnType::kFixed},
    {"LastConnection", CA(stLastConnection), ColumnType::kFixed},
    {"OfflineTask", CA(dwfOfflineTask), ColumnType::kFixed},
    {"GroupID", CA(wGroupID), ColumnType::kFixed},
    {"PolicyID", CA(wPolicyID), ColumnType::kFixed},
    {"OSVersion", OS(wszOSVersion), ColumnType::kText16},
    {"MailClient", OS(wszMailClient), ColumnType::kText16},
    {"Browser", OS(wszBrowser), ColumnType::kText16},
    {"AVFlags", AV(wAVFlags), ColumnType::kFixed},
    {"ProductName", AV(wszProductName), ColumnType::kText16},
    {"ProductVersion", AV(verProduct), ColumnType::kFixed},
    {"LastUpdate", AV(stLastUpdate), ColumnType::kFixed},
    {"AVFlagsA", AV(dwAVFlagsA), ColumnType::kFixed},
    {"VirusLogFile", AV(szVirusLogFile), ColumnType::kText8},
    {"PrevVirusCount", AV(dwPrevVirusCount), ColumnType::kFixed},
    {"NewVirusCount", AV(dwNewVirusCount), ColumnType::kFixed},
};

#undef CA
#undef OS
#undef AV

char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (FoldAscii(*a) != FoldAscii(*b)) return false;
  }
  // Equal only if both names ended together: "groupid" matches "GroupID", but "Group" does not,
  // since one side is at 'I' and the other at its terminator.
  return *a == *b;
}

}  // namespace

const Column* FindColumn(const char* name) {
  if (name == nullptr) return nullptr;
  for (const Column& column : kColumns) {
    if (SameName(column.name, name)) return &column;
  }
  return nullptr;
}

size_t ColumnValueSize(const Column& column, const void* value, size_t available) {
  const unsigned char* bytes = static_cast<const unsigned char*>(value);
  size_t limit = column.width < available ? column.width : available;
  switch (column.type) {
    case ColumnType::kFixed:
      // Surplus bytes are ignored and too few are refused: for a width of 4, 6 available bytes
      // give 4 and 3 give 0.
      return available >= column.width ? column.width : 0;
    case ColumnType::kText8: {
      const void* end = std::memchr(bytes, 0, limit);
      return end == nullptr ? 0 : static_cast<const unsigned char*>(end) - bytes + 1;
    }
    case ColumnType::kText16:
      // Looks at whole 2-byte units, and `i + 1 < limit` keeps an odd last byte from being read
      // past. "AB" is 41 00 42 00 00 00, so the zero unit at i = 4 gives 6; with a limit of 5 the
      // result is 0.
      for (size_t i = 0; i + 1 < limit; i += 2) {
        if (bytes[i] == 0 && bytes[i + 1] == 0) return i + 2;
      }
      return 0;
  }
  return 0;
}

}  // namespace clientdb
