#include "table/rewrite.h"

#include <cstring>

#include "frame/locks.h"
#include "table/table_file.h"
#include "table/table_io.h"

namespace roster {

Outcome RewriteTableWithout(Call& call, const WCHAR* tablePath, const WCHAR* tempPath,
                            const TableKey& key) {
  ExclusiveHold hold(g_TableGuard);
  // Declared in this order so that a failure closes both files before the
  // copy is removed, and removes it before the guard is released.
  RemoveOnExit copyRemover;
  TableFd table;
  TableFd copy;
  if (!table.Open(tablePath, OpenMode::kRead)) return call.FailSys("open failed(%u)");
  CLIENTTABLEHEADER header = {};
  if (!GetClientTableHeader(table.get(), &header)) {
    return call.Fail("GetClientTableHeader Failed");
  }
  // A copy left over from an interrupted delete.
  if (TableFileExists(tempPath) && port::Remove(tempPath) != 0) {
    return call.FailSys("remove failed for (%u)");
  }
  if (!copy.Open(tempPath, OpenMode::kCreate)) return call.FailSys("open failed(%u)");
  copyRemover.Arm(tempPath);

  if (!SeekTo(copy.get(), 0)) return call.FailSys("lseek failed(%u)");
  if (!WriteAll(copy.get(), &header, sizeof(header))) return call.FailSys("write failed(%u)");
  if (header.dwRecordCount != 0) {
    bool found = false;
    DWORD kept = 0;
    CLIENTTABLEREC rec;
    for (DWORD i = 0; i < header.dwRecordCount; ++i) {
      std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
      if (port::Read(table.get(), &rec, sizeof(rec)) != static_cast<int>(sizeof(rec))) {
        return call.FailSys("read failed(%u)");
      }
      if (key.Matches(rec.caInfo)) {
        found = true;
        continue;
      }
      if (!WriteAll(copy.get(), &rec, sizeof(rec))) return call.FailSys("write failed(%u)");
      ++kept;
    }
    if (found) {
      if (!SeekTo(copy.get(), 0)) return call.FailSys("lseek failed(%u)");
      header.dwRecordCount = kept;
      if (!WriteAll(copy.get(), &header, sizeof(header))) return call.FailSys("write failed(%u)");
    }
  }

  // The copy is on the disk before it takes the table's place in one step:
  // at every moment the path holds either the whole old or the whole new
  // table.
  if (port::Flush(copy.get()) != 0) return call.FailSys("flush failed(%u)");
  copy.Close();
  table.Close();
  if (port::Replace(tempPath, tablePath) != 0) return call.FailSys("rename failed(%u)");
  copyRemover.Disarm();
  return call.Done();
}

}  // namespace roster
