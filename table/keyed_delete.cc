// DeleteClientTableRecByIP / ...ByName: every record with the key goes, by
// rewriting the table. A key that matches nothing still rewrites the file
// with its header as read and succeeds.
#include "frame/frame.h"
#include "roster/roster.h"
#include "table/keyed_ops.h"
#include "table/rewrite.h"
#include "table/table_file.h"

namespace roster {

BOOLEAN DeleteRecordsByKey(const FrameSpec& row, const TableKey& key) {
  return RunExport(row, [&](Call& call) {
    WCHAR tablePath[MAX_PATH] = {};
    WCHAR tempPath[MAX_PATH] = {};
    if (!key.present()) return call.RefuseNull();
    // Both path failures share one text, at level 2.
    if (!GetClientTablePath(tablePath, kPathBytes)) {
      call.Info("GetClientTablePath Failed");
      return call.Failed();
    }
    if (!GetClientTableFolder(tempPath, kPathBytes) ||
        port::StringCchCatW(tempPath, MAX_PATH, kTempFileName) != port::kSOk) {
      call.Info("GetClientTablePath Failed");
      return call.Failed();
    }
    return RewriteTableWithout(call, tablePath, tempPath, key);
  });
}

}  // namespace roster
