#include "table/rewrite.h"

#include "frame/locks.h"
#include "table/record_blocks.h"
#include "table/table_file.h"
#include "table/table_io.h"

namespace roster {

Outcome RewriteTableWithout(Call& call, const WCHAR* tablePath, const WCHAR* tempPath,
                            const TableKey& key) {
  ExclusiveHold hold(g_TableGuard, TableLockPath(tablePath).path);
  // Declared in this order so that a failure closes both files before the
  // copy is removed, and removes it before the guard is released.
  RemoveOnExit copyRemover;
  TableFd table;
  TableFd copy;
  if (!hold.locked() || !table.Open(tablePath, OpenMode::kRead)) {
    return call.FailSys("open failed(%u)");
  }
  CLIENTTABLEHEADER header = {};
  if (!GetClientTableHeader(table.get(), &header)) {
    return call.Fail("GetClientTableHeader Failed");
  }
  // A copy left over from an interrupted delete, or anything else under
  // its name: a symbolic link goes as a link (the existence test would
  // follow it and miss a dangling one).
  if (port::Remove(tempPath) != 0 && port::GetLastError() != port::kErrorFileNotFound) {
    return call.FailSys("remove failed for (%u)");
  }
  // Always a new file of our own, never one opened through a name that
  // appeared meanwhile.
  if (!copy.Open(tempPath, OpenMode::kCreateNew)) return call.FailSys("open failed(%u)");
  copyRemover.Arm(tempPath);
  // The new table keeps who may read and write the old one.
  if (port::CopyAccessRights(table.get(), copy.get()) != 0) {
    return call.FailSys("chmod failed(%u)");
  }

  if (!SeekTo(copy.get(), 0)) return call.FailSys("lseek failed(%u)");
  if (!WriteAll(copy.get(), &header, sizeof(header))) return call.FailSys("write failed(%u)");
  if (header.dwRecordCount != 0) {
    bool found = false;
    DWORD kept = 0;
    DWORD n = 0;
    RecordBlocks blocks(table.get(), header.dwRecordCount);
    // Each block's kept records go out in runs between the matches.
    auto writeRun = [&](unsigned from, unsigned to) {
      return from == to || WriteAll(copy.get(), blocks.Bytes(from),
                                    static_cast<unsigned>(kRecordBytes) * (to - from));
    };
    while (const unsigned got = blocks.Next()) {
      unsigned run = 0;
      for (unsigned i = 0; i < got; ++i) {
        if (!key.Matches(blocks.Record(i).caInfo)) {
          ++kept;
          continue;
        }
        found = true;
        if (!writeRun(run, i)) return call.FailSys("write failed(%u)");
        run = i + 1;
      }
      if (!writeRun(run, got)) return call.FailSys("write failed(%u)");
      n += got;
    }
    if (n != header.dwRecordCount) return call.FailSys("read failed(%u)");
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
  // The rename is in the folder's entry: flushed, it survives a power
  // loss. The new table is in place whatever the flush says, so a failed
  // flush is traced and the delete still succeeds.
  if (port::FlushFolderOf(tablePath) != 0) call.TraceSys(kTraceError, "folder flush failed(%u)");
  return call.Done();
}

}  // namespace roster
