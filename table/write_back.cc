#include "table/write_back.h"

#include <cstring>

#include "frame/compare.h"
#include "frame/locks.h"
#include "roster/roster.h"
#include "table/key.h"
#include "table/key_index.h"
#include "table/record_blocks.h"
#include "table/table_file.h"
#include "table/table_io.h"

namespace roster {
namespace {

// Reads the record at the descriptor's position, traced on failure.
bool ReadRecord(Call& call, int fd, CLIENTTABLEREC* rec) {
  std::memset(static_cast<void*>(rec), 0, sizeof(*rec));
  if (port::Read(fd, rec, sizeof(*rec)) != static_cast<int>(sizeof(*rec))) {
    call.TraceSys(kTraceError, "read failed(%u)");
    return false;
  }
  return true;
}

enum class Lookup { kFound, kGone, kFailed };

// The record `read` at `index`, or wherever a delete moved it among the
// `count` counted records; its position and content on kFound.
Lookup FindAgain(Call& call, int fd, DWORD index, DWORD count, const CLIENTTABLEREC& read,
                 DWORD* at, CLIENTTABLEREC* current) {
  // The old position is tried first, which saves the scan when nothing moved. An index at or past
  // the count is not read, since the table may have shrunk.
  if (index < count) {
    if (!SeekTo(fd, RecordOffset(index))) {
      call.TraceSys(kTraceError, "lseek failed(%u)");
      return Lookup::kFailed;
    }
    if (!ReadRecord(call, fd, current)) return Lookup::kFailed;
    if (SameRecord(*current, read)) {
      *at = index;
      return Lookup::kFound;
    }
  }
  // A delete closes the gap: with record 2 gone, the one read at 5 is now at 4. The scan starts at
  // the first record because more than one may have been deleted.
  if (!SeekTo(fd, kHeaderBytes)) {
    call.TraceSys(kTraceError, "lseek failed(%u)");
    return Lookup::kFailed;
  }
  RecordBlocks blocks(fd, count);
  DWORD n = 0;
  while (const unsigned got = blocks.Next()) {
    for (unsigned i = 0; i < got; ++i) {
      if (SameRecord(blocks.Record(i), read)) {
        std::memcpy(static_cast<void*>(current), blocks.Bytes(i), sizeof(*current));
        *at = n + i;
        return Lookup::kFound;
      }
    }
    // n counts the records of the finished blocks, so after a block of 10 a match at i = 3 is
    // position 13.
    n += got;
  }
  // Fewer records than counted means the scan broke off, and the record can't be declared gone.
  if (n != count) {
    call.TraceSys(kTraceError, "read failed(%u)");
    return Lookup::kFailed;
  }
  return Lookup::kGone;
}

}  // namespace

// The GUID comparison is bounded by the field size, so a GUID without a terminator is not read
// past its field. Differences in other fields, such as the status, don't make it another record.
bool SameRecord(const CLIENTTABLEREC& a, const CLIENTTABLEREC& b) {
  return std::strncmp(a.caInfo.szClientGUID, b.caInfo.szClientGUID, CLIENT_GUID_CB) == 0 &&
         TableKey::StoredIp(a.caInfo) == TableKey::StoredIp(b.caInfo) &&
         EqualOrdinal(StoredName(a.caInfo).units, StoredName(b.caInfo).units, CLIENT_NAME_CCH);
}

WriteBack WriteBackAt(Call& call, DWORD index, const CLIENTTABLEREC& read,
                      const std::function<void(CLIENTTABLEREC&)>& change, const RecordPart& part) {
  WCHAR path[MAX_PATH] = {};
  if (!GetClientTablePath(path, kPathBytes)) {
    call.Error("GetClientTablePath Failed");
    return WriteBack::kFailed;
  }
  ExclusiveHold hold(g_TableGuard, TableLockPath(path).path);
  TableFd table;
  if (!hold.locked() || !table.Open(path, OpenMode::kUpdate)) {
    call.TraceSys(kTraceError, "open failed(%u)");
    return WriteBack::kFailed;
  }
  CLIENTTABLEHEADER header = {};
  if (!GetClientTableHeader(table.get(), &header)) {
    call.Error("GetClientTableHeader Failed");
    return WriteBack::kFailed;
  }
  // The write changes no key: an index stays valid across it.
  IndexUse use(path, table.get(), hold.counter(), true);
  CLIENTTABLEREC current;
  DWORD at = 0;
  switch (FindAgain(call, table.get(), index, header.dwRecordCount, read, &at, &current)) {
    case Lookup::kFailed:
      return WriteBack::kFailed;
    case Lookup::kGone:
      call.TraceF(kTraceError, "Record (%08X) changed since it was read, not written back", index);
      return WriteBack::kChanged;
    case Lookup::kFound:
      break;
  }
  change(current);
  if (!SeekTo(table.get(), RecordOffset(at) + part.offset)) {
    call.TraceSys(kTraceError, "lseek failed(%u)");
    return WriteBack::kFailed;
  }
  if (!WriteAll(table.get(), reinterpret_cast<const BYTE*>(&current) + part.offset, part.bytes)) {
    call.TraceSys(kTraceError, "write failed(%u)");
    return WriteBack::kFailed;
  }
  use.Wrote(at, nullptr);
  use.Commit(table.get());
  return WriteBack::kWritten;
}

bool CountedRecords(Call& call, DWORD* count) {
  *count = 0;
  WCHAR path[MAX_PATH] = {};
  if (!GetClientTablePath(path, kPathBytes)) {
    call.Error("GetClientTablePath Failed");
    return false;
  }
  SharedHold hold(g_TableGuard, TableLockPath(path).path);
  TableFd table;
  if (!hold.locked() || !table.Open(path, OpenMode::kRead)) {
    // The lock is checked first: without it the last error need not be about the table, and a
    // failed lock could pass for an empty table.
    if (hold.locked() && port::GetLastError() == port::kErrorFileNotFound) return true;
    call.TraceSys(kTraceError, "open failed for (%u)");
    return false;
  }
  CLIENTTABLEHEADER header = {};
  if (!GetClientTableHeader(table.get(), &header)) {
    call.Error("GetClientTableHeader Failed");
    return false;
  }
  *count = header.dwRecordCount;
  return true;
}

}  // namespace roster
