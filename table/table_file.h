// The flat client table file roster.dat: an 8-byte header ("ACCT", record
// count) and CLIENTTABLEREC records at 8 + 5990 * i. Internal primitives;
// they take no lock and run inside an operation that holds g_TableGuard.
#ifndef ROSTER_TABLE_TABLE_FILE_H_
#define ROSTER_TABLE_TABLE_FILE_H_

#include <cstdint>

#include "roster/record.h"

namespace roster {

class IndexUse;  // key_index.h

inline constexpr const char16_t* kTableFileName = u"roster.dat";
inline constexpr const char16_t* kTempFileName = u"catemp.dat";
// Beside the table: the advisory lock that writers in other processes
// take. As long as the table's own name, so it fits wherever that does.
inline constexpr const char16_t* kLockFileName = u"roster.lck";
inline constexpr int64_t kHeaderBytes = sizeof(CLIENTTABLEHEADER);
inline constexpr int64_t kRecordBytes = sizeof(CLIENTTABLEREC);
inline constexpr DWORD kPathBytes = MAX_PATH * sizeof(WCHAR);  // 520

// Offsets of a record's parts inside the record.
inline constexpr int64_t kAgentPartOffset = 0;
inline constexpr int64_t kOSPartOffset = sizeof(CAINFO);                   // 3342
inline constexpr int64_t kAVPartOffset = sizeof(CAINFO) + sizeof(OSINFO);  // 5270

inline constexpr int64_t RecordOffset(int64_t index) { return kHeaderBytes + kRecordBytes * index; }

// Search results of GetIndexForWriteByIP / GetIndexForWriteByName.
inline constexpr int kSearchFailed = 0;
inline constexpr int kSearchFound = 1;
inline constexpr int kSearchEndOfFile = 2;

// The folder that holds roster.dat (ends with a separator). `size` in bytes.
BOOLEAN GetClientTableFolder(WCHAR* folder, DWORD size);
// Reads and checks the header; on success the descriptor is at offset 8.
BOOLEAN GetClientTableHeader(int fd, CLIENTTABLEHEADER* header);
// Scan of the first `count` records (the header's count), stopping early
// at the end of a shorter file: 0 failure (a partial record among them),
// 1 found (position stored in *pIndex), 2 end of the records. With `use`
// the index answers when it can, and a scan remakes it.
int GetIndexForWriteByIP(int fd, int32_t* pIndex, DWORD ip, DWORD count, IndexUse* use = nullptr);
int GetIndexForWriteByName(int fd, int32_t* pIndex, const WCHAR* name, DWORD count,
                           IndexUse* use = nullptr);

}  // namespace roster

#endif  // ROSTER_TABLE_TABLE_FILE_H_
