#include "table/write_back.h"

#include <cstring>

#include "frame/compare.h"
#include "frame/locks.h"
#include "roster/roster.h"
#include "table/table_file.h"
#include "table/table_io.h"

namespace roster {

WriteBack WriteBackAt(Call& call, DWORD index, const WCHAR* nameReadWith,
                      const CLIENTTABLEREC& source, const RecordPart& part) {
  WCHAR path[MAX_PATH] = {};
  if (!GetClientTablePath(path, kPathBytes)) {
    call.Error("GetClientTablePath Failed");
    return WriteBack::kFailed;
  }
  ExclusiveHold hold(g_TableGuard);
  TableFd table;
  if (!table.Open(path, OpenMode::kUpdate)) {
    call.TraceSys(kTraceError, "open failed(%u)");
    return WriteBack::kFailed;
  }
  CLIENTTABLEHEADER header = {};
  if (!GetClientTableHeader(table.get(), &header)) {
    call.Error("GetClientTableHeader Failed");
    return WriteBack::kFailed;
  }
  CLIENTTABLEREC current;
  std::memset(static_cast<void*>(&current), 0, sizeof(current));
  bool same = false;
  if (index < header.dwRecordCount) {
    if (!SeekTo(table.get(), RecordOffset(index))) {
      call.TraceSys(kTraceError, "lseek failed(%u)");
      return WriteBack::kFailed;
    }
    if (port::Read(table.get(), &current, sizeof(current)) != static_cast<int>(sizeof(current))) {
      call.TraceSys(kTraceError, "read failed(%u)");
      return WriteBack::kFailed;
    }
    same = EqualOrdinal(StoredName(current.caInfo).units, nameReadWith, CLIENT_NAME_CCH);
  }
  if (!same) {
    call.TraceF(kTraceError, "Record (%08X) changed since it was read, not written back", index);
    return WriteBack::kChanged;
  }
  if (!SeekTo(table.get(), RecordOffset(index) + part.offset)) {
    call.TraceSys(kTraceError, "lseek failed(%u)");
    return WriteBack::kFailed;
  }
  if (!WriteAll(table.get(), reinterpret_cast<const BYTE*>(&source) + part.offset, part.bytes)) {
    call.TraceSys(kTraceError, "write failed(%u)");
    return WriteBack::kFailed;
  }
  return WriteBack::kWritten;
}

}  // namespace roster
