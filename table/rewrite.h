// The rewrite behind both deletes: the table is copied into catemp.dat
// without the records that carry the key, and the copy takes its place.
#ifndef ROSTER_TABLE_REWRITE_H_
#define ROSTER_TABLE_REWRITE_H_

#include "frame/frame.h"
#include "table/key.h"

namespace roster {

// Takes g_TableGuard exclusive from opening the table until the copy has
// replaced it. On failure the table is left as it was and no copy remains
// (except a left-over copy that could not be removed).
Outcome RewriteTableWithout(Call& call, const WCHAR* tablePath, const WCHAR* tempPath,
                            const TableKey& key);

}  // namespace roster

#endif  // ROSTER_TABLE_REWRITE_H_
