// The readers by position: GetClientTableRec and its part getters. A
// position must lie below the header count.
#include <cstring>

#include "frame/frame.h"
#include "frame/locks.h"
#include "roster/roster.h"
#include "table/keyed_ops.h"
#include "table/table_file.h"
#include "table/table_io.h"

namespace roster {
namespace {

// Takes no lock itself: GetClientTableRec locks, reads and unlocks, and the part is cut from the
// local copy. part must fit the type behind out, which is written only on success.
BOOLEAN GetPartAt(const FrameSpec& row, DWORD index, const RecordPart& part, void* out) {
  return RunExport(row, [&](Call& call) {
    if (out == nullptr) return call.RefuseNull();
    CLIENTTABLEREC rec;
    std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
    if (!GetClientTableRec(index, &rec)) return call.Fail("GetClientTableRec Failed");
    call.Info("After GetClientTableRec");
    std::memcpy(out, reinterpret_cast<const BYTE*>(&rec) + part.offset, part.bytes);
    call.Info("After memcpy");
    return call.Done();
  });
}

}  // namespace
}  // namespace roster

using roster::Frame;

extern "C" {

// Positions count from 0 in file order and hold only until the next delete: removing record 1 of
// three moves record 2 to position 1.
ROSTER_API GetClientTableRec(DWORD index, CLIENTTABLEREC* pRec) {
  using namespace roster;
  return RunExport(Frame("GetClientTableRec"), [&](Call& call) {
    WCHAR path[MAX_PATH] = {};
    if (pRec == nullptr) return call.RefuseNull();
    if (!GetClientTablePath(path, kPathBytes)) return call.Fail("GetClientTablePath Failed");

    SharedHold hold(g_TableGuard, TableLockPath(path).path);
    TableFd table;
    if (!hold.locked() || !table.Open(path, OpenMode::kRead)) {
      return call.FailSys("open failed for (%u)");
    }
    call.Info("After open");
    CLIENTTABLEHEADER header = {};
    if (!GetClientTableHeader(table.get(), &header)) {
      return call.Fail("GetClientTableHeader Failed");
    }
    // With a count of 3, positions 0 to 2 pass; an empty table refuses every position. Bytes
    // behind the last counted record can be left from a failed append, so the count decides and
    // not the file size.
    if (index >= header.dwRecordCount) {
      call.TraceF(kTraceError, "Invalid index Count (%08X) Index (%08X)", header.dwRecordCount,
                  index);
      return call.Failed();
    }
    // 64-bit: 8 + 5990 * 0xFFFFFFFE does not fit 32 bits.
    if (!SeekTo(table.get(), RecordOffset(index))) return call.FailSys("lseek failed for (%u)");
    call.Info("File pointer at specified Record");
    // Reads straight into the caller's buffer, so a file that ends inside the record fails here
    // with pRec possibly partly overwritten. Position 2 starts at 8 + 5990 * 2 = 11988.
    if (port::Read(table.get(), pRec, sizeof(*pRec)) != static_cast<int>(sizeof(*pRec))) {
      return call.FailSys("read failed for (%u)");
    }
    call.Info("After Read ");
    return call.Done();
  });
}

// A position at or past the count fails in the nested read, before pCAInfo is touched.
ROSTER_API GetClientAgentInfo(DWORD index, CAINFO* pCAInfo) {
  return roster::GetPartAt(Frame("GetClientAgentInfo"), index, roster::kAgentPart, pCAInfo);
}

ROSTER_API GetClientOSInfo(DWORD index, OSINFO* pOSInfo) {
  return roster::GetPartAt(Frame("GetClientOSInfo"), index, roster::kOSPart, pOSInfo);
}

ROSTER_API GetClientAVInfo(DWORD index, AVINFO* pAVInfo) {
  return roster::GetPartAt(Frame("GetClientAVInfo"), index, roster::kAVPart, pAVInfo);
}

}  // extern "C"
