// GetClientTableRecByIP / ...ByName and their part getters. The readers
// trust the header count and look at no record beyond it; the first record
// with the key wins.
#include <cstring>

#include "frame/frame.h"
#include "frame/locks.h"
#include "roster/roster.h"
#include "table/key_index.h"
#include "table/keyed_ops.h"
#include "table/record_blocks.h"
#include "table/table_file.h"
#include "table/table_io.h"

namespace roster {

BOOLEAN GetRecordByKey(const FrameSpec& row, const TableKey& key, const KeyedGetTexts& texts,
                       CLIENTTABLEREC* pRec) {
  return RunExport(row, [&](Call& call) {
    WCHAR path[MAX_PATH] = {};
    if (!key.present() || pRec == nullptr) return call.RefuseNull();
    if (!GetClientTablePath(path, kPathBytes)) return call.Fail("GetClientTablePath Failed");

    SharedHold hold(g_TableGuard, TableLockPath(path).path);
    TableFd table;
    if (!hold.locked() || !table.Open(path, OpenMode::kRead)) {
      return call.FailSys("open failed for (%u)");
    }
    call.Info("after open");
    CLIENTTABLEHEADER header = {};
    if (!GetClientTableHeader(table.get(), &header)) {
      return call.Fail("GetClientTableHeader Failed");
    }
    if (!SeekTo(table.get(), kHeaderBytes)) return call.FailSys(texts.lseekFailed);

    IndexUse use(path, table.get(), hold.counter(), false);
    // The scan from the first record: true when the key's record is in
    // *pRec; a counted record that does not arrive whole is traced.
    const auto scan = [&] {
      RecordBlocks blocks(table.get(), header.dwRecordCount);
      DWORD n = 0;
      struct Done {
        IndexUse& use;
        ~Done() { use.ScanDone(); }
      } done{use};
      while (const unsigned got = blocks.Next()) {
        for (unsigned i = 0; i < got; ++i) {
          use.Scanned(int64_t{n} + i, blocks.Record(i).caInfo);
          if (key.Matches(blocks.Record(i).caInfo)) {
            std::memcpy(static_cast<void*>(pRec), blocks.Bytes(i), sizeof(*pRec));
            return true;
          }
        }
        n += got;
      }
      if (n != header.dwRecordCount) {
        call.TraceF(kTraceError, "(sizeof(CLIENTTABLEREC) != iRead(%u)) Read Failed",
                    static_cast<unsigned>(blocks.shortRead()));
      }
      return false;
    };
    bool found = false;
    int32_t at = 0;
    switch (use.Find(key, header.dwRecordCount, &at, false)) {
      case IndexUse::Answer::kFound: {
        // The record the index names, read alone; if it is not whole or
        // not the key's after all, the scan decides.
        CLIENTTABLEREC rec;
        if (SeekTo(table.get(), RecordOffset(at)) &&
            port::Read(table.get(), &rec, sizeof(rec)) == static_cast<int>(sizeof(rec)) &&
            key.Matches(rec.caInfo)) {
          std::memcpy(static_cast<void*>(pRec), &rec, sizeof(*pRec));
          found = true;
          break;
        }
        use.Distrust();
        if (!SeekTo(table.get(), kHeaderBytes)) return call.FailSys(texts.lseekFailed);
        found = scan();
        break;
      }
      case IndexUse::Answer::kAbsent:
        break;
      case IndexUse::Answer::kUnknown:
        found = scan();
        break;
    }
    if (found) {
      call.Info(texts.found);
      return call.DoneQuiet();
    }
    // Not found and a failed read both end here, with "Exit".
    return call.FailedWithExit();
  });
}

namespace {

BOOLEAN GetRecordThroughExport(const TableKey& key, CLIENTTABLEREC* rec) {
  return key.is_ip() ? GetClientTableRecByIP(key.ip(), rec)
                     : GetClientTableRecByName(key.name(), rec);
}

}  // namespace

BOOLEAN GetPartByKey(const FrameSpec& row, const TableKey& key, const PartGetTexts& texts,
                     void* out) {
  return RunExport(row, [&](Call& call) {
    if (!key.present() || out == nullptr) return call.RefuseNull();
    CLIENTTABLEREC rec;
    std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
    if (texts.beforeRead != nullptr) call.Info(texts.beforeRead);
    // The table lock is taken and released inside this call; the copy below works on a local
    // record, and out stays untouched on failure.
    if (!GetRecordThroughExport(key, &rec)) return call.Fail(texts.readFailed);
    call.Info(texts.afterRead);
    if (texts.beforeCopy != nullptr) call.Info(texts.beforeCopy);
    std::memcpy(out, reinterpret_cast<const BYTE*>(&rec) + texts.part.offset, texts.part.bytes);
    call.Info(texts.afterCopy);
    return call.Done();
  });
}

}  // namespace roster
