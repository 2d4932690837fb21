// The setters by IP and by name: overwrite a part of the first counted
// record with the key; they never append and never change the header.
#include "frame/frame.h"
#include "frame/locks.h"
#include "roster/roster.h"
#include "table/key_index.h"
#include "table/keyed_ops.h"
#include "table/table_file.h"
#include "table/table_io.h"

namespace roster {

BOOLEAN SetPartByKey(const FrameSpec& row, const TableKey& key, const SetTexts& texts,
                     const void* in) {
  return RunExport(row, [&](Call& call) {
    WCHAR path[MAX_PATH] = {};
    if (!key.present() || in == nullptr) return call.RefuseNull();
    // Only the whole record and the agent part start with the agent fields.
    if (texts.keyRefused != nullptr && !key.AcceptsForSet(*static_cast<const CAINFO*>(in))) {
      return call.Fail(texts.keyRefused);
    }
    if (!GetClientTablePath(path, kPathBytes)) return call.Fail("GetClientTablePath Failed");

    call.Info(texts.beforeOpen);
    ExclusiveHold hold(g_TableGuard, TableLockPath(path).path);
    TableFd table;
    if (!hold.locked() || !table.Open(path, OpenMode::kUpdate)) {
      return call.FailSys(texts.openFailed);
    }
    call.Info(texts.afterOpen);
    CLIENTTABLEHEADER header = {};
    if (!GetClientTableHeader(table.get(), &header)) {
      return call.Fail("GetClientTableHeader Failed");
    }
    if (texts.beforeSearch != nullptr) call.Info(texts.beforeSearch);
    IndexUse use(path, table.get(), hold.counter(), true);
    int32_t index = 0;
    if (SearchForKey(table.get(), &index, key, header.dwRecordCount, &use) != kSearchFound) {
      use.Commit(table.get());  // nothing was written: the index still holds
      return call.Fail(texts.searchFailed);
    }
    call.Info(texts.afterSearch);
    if (!SeekTo(table.get(), RecordOffset(index) + texts.part.offset)) {
      return call.FailSys("lseek failed(%u)");
    }
    call.Info(texts.beforeWrite);
    if (!WriteAll(table.get(), in, texts.part.bytes)) return call.FailSys("write failed(%u)");
    // Only the whole record and the agent part hold the keys.
    use.Wrote(index,
              texts.part.offset == kAgentPartOffset ? static_cast<const CAINFO*>(in) : nullptr);
    use.Commit(table.get());
    call.Info(texts.afterWrite);
    return call.Done();
  });
}

}  // namespace roster
