// AddClientTableRecByIP / ...ByName: overwrite the first counted record with
// the key in place, or append it behind the last counted record and count
// it. The file is created with an empty header when it is missing or empty.
#include <algorithm>
#include <cstring>

#include "frame/frame.h"
#include "frame/locks.h"
#include "roster/roster.h"
#include "table/key_index.h"
#include "table/keyed_ops.h"
#include "table/table_file.h"
#include "table/table_io.h"

namespace roster {
namespace {

inline constexpr DWORD kMaxRecordCount = 0xFFFFFFFFu;

}  // namespace

BOOLEAN AddRecordByKey(const FrameSpec& row, const TableKey& key, const AddTexts& texts,
                       const CLIENTTABLEREC* pRec) {
  return RunExport(row, [&](Call& call) {
    WCHAR path[MAX_PATH] = {};
    if (!key.present() || pRec == nullptr) return call.RefuseNull();
    if (!key.Matches(pRec->caInfo)) return call.Fail(texts.keyMismatch);
    if (!GetClientTablePath(path, kPathBytes)) return call.Fail("GetClientTablePath Failed");

    ExclusiveHold hold(g_TableGuard, TableLockPath(path).path);
    if (!hold.locked()) return call.FailSys("open failed(%u)");
    CLIENTTABLEHEADER header = {};
    // A table this call created goes again if it cannot get its header
    // (a full disk): an empty file would fail every later operation.
    RemoveOnExit created;
    TableFd table;
    bool append = false;
    // The header of a new table, at offset 0; the position is then 8,
    // right behind it.
    const auto writeNewHeader = [&] {
      std::memcpy(header.achMagic, CLIENT_TABLE_MAGIC, sizeof(header.achMagic));
      header.dwRecordCount = 0;
      if (!SeekTo(table.get(), 0)) {
        call.TraceSys(kTraceError, "lseek Failed (%u)");
        return false;
      }
      if (!WriteAll(table.get(), &header, sizeof(header))) {
        call.TraceSys(kTraceError, "write failed for Header(%u)");
        return false;
      }
      append = true;
      return true;
    };
    bool existed = TableFileExists(path);
    if (!existed) {
      // Created here or not at all: a table that exists after all (the
      // existence test can answer "missing" for one) is never written over
      // with an empty header.
      if (table.Open(path, OpenMode::kCreateNew)) {
        created.Arm(path);
        if (!writeNewHeader()) return call.Failed();
        created.Disarm();
      } else if (port::GetLastError() != port::kErrorFileExists) {
        return call.FailSys("open failed(%u)");
      } else {
        existed = true;
      }
    }
    port::FileStamp stamp = {};
    bool stamped = false;
    if (existed) {
      if (!table.Open(path, OpenMode::kUpdate)) return call.FailSys("open failed(%u)");
      stamped = port::StampOf(table.get(), &stamp) == 0;
      // An empty file is what a creation that stopped before its header
      // leaves behind (a crash): a missing table, created in its place.
      if (stamped && stamp.size == 0) {
        if (!writeNewHeader()) return call.Failed();
        existed = false;
      }
    }
    call.Info("After Open");
    IndexUse use(path, stamped ? &stamp : nullptr, table.get(), hold.counter(), true);
    if (!existed) use.ScanDone();  // a new table holds no record
    int64_t position = 0;          // where the record goes

    if (existed) {
      if (!GetClientTableHeader(table.get(), &header)) {
        return call.Fail("GetClientTableHeader Failed");
      }
      int32_t index = 0;
      const bool indexed = use.HasIndex();  // the search will not read the file
      const int found = SearchForKey(table.get(), &index, key, header.dwRecordCount, &use);
      if (found == kSearchFailed) {
        use.Commit(table.get());  // nothing was written: the index still holds
        return call.Fail(texts.searchFailed);
      }
      call.Info(texts.afterSearch);
      if (found == kSearchFound) {
        call.Info(texts.found);
        if (!SeekTo(table.get(), RecordOffset(index))) return call.FailSys("lseek Failed (%u)");
        position = index;
      } else {
        call.Info("2 == iRetVal Record not found");
        // One more record would wrap the count to 0 and hide every record
        // from the readers; refuse before anything is written.
        if (header.dwRecordCount == kMaxRecordCount) {
          use.Commit(table.get());
          call.TraceF(kTraceError, "Record count full (%08X)", header.dwRecordCount);
          return call.Failed();
        }
        // Right behind the last counted record, over whatever an earlier
        // failed append left there; a file shorter than its count (the
        // search reached its end on a whole record) is appended to at its
        // end.
        // The length is known when the index answered: nothing has
        // written the file since it was stamped under this hold.
        int64_t end = 0;
        if (!indexed || !use.KnownSize(&end)) {
          end = port::Seek(table.get(), 0, port::kSeekEnd);
          if (end < 0) return call.FailSys("lseek Failed (%u)");
        }
        const int64_t at = std::min(end, RecordOffset(header.dwRecordCount));
        if (!SeekTo(table.get(), at)) return call.FailSys("lseek Failed (%u)");
        position = (at - kHeaderBytes) / kRecordBytes;
        append = true;
      }
    }

    call.Info("Before write");
    if (!WriteAll(table.get(), pRec, sizeof(*pRec))) return call.FailSys("write failed(%u)");
    use.Wrote(position, &pRec->caInfo);
    if (append) {
      ++header.dwRecordCount;
      if (!SeekTo(table.get(), 0)) return call.FailSys("lseek Failed (%u)");
      if (!WriteAll(table.get(), &header, sizeof(header))) {
        return call.FailSys("write failed for Header(%u)");
      }
    }
    use.Commit(table.get());
    call.Info("after write");
    return call.Done();
  });
}

}  // namespace roster
