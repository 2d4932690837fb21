// GetIndexForWriteByIP / GetIndexForWriteByName: a linear scan from the
// first record over the records the header counts, as the readers see
// them; whatever lies behind the count (a torn or uncounted append) is not
// a record. One loop, the key decides the match.
#include <cstdint>
#include <cstring>

#include "frame/frame.h"
#include "table/key.h"
#include "table/keyed_ops.h"
#include "table/table_file.h"
#include "table/table_io.h"

namespace roster {
namespace {

Outcome Scan(Call& call, int fd, int32_t* pIndex, const TableKey& key, DWORD count,
             const char* foundText) {
  if (pIndex == nullptr || !key.present()) return call.RefuseNull();
  if (fd < 0) return call.Fail("Invalid FD received");
  if (!SeekTo(fd, kHeaderBytes)) {
    call.TraceSys(kTraceInfo, "lseek Failed(%u)");
    return call.Failed();
  }
  CLIENTTABLEREC rec;
  // Positions are signed 32-bit; a file longer than that cannot hold a
  // position to report, and is read as failing past the last one.
  for (int64_t n = 0; n <= INT32_MAX; ++n) {
    // The end of the counted records, or of a file shorter than its count.
    if (n == count) {
      call.Info("End of file");
      return call.Result(kSearchEndOfFile, false);
    }
    std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
    const int got = port::Read(fd, &rec, sizeof(rec));
    if (got == 0) {
      call.Info("End of file");
      return call.Result(kSearchEndOfFile, false);
    }
    if (got != static_cast<int>(sizeof(rec))) {
      call.TraceSys(kTraceInfo, "Read Failed(%u)");
      return call.Result(kSearchFailed, true);
    }
    if (key.Matches(rec.caInfo)) {
      *pIndex = static_cast<int32_t>(n);
      call.Info(foundText);
      return call.Result(kSearchFound, false);
    }
  }
  call.TraceSys(kTraceInfo, "Read Failed(%u)");
  return call.Result(kSearchFailed, true);
}

}  // namespace

int GetIndexForWriteByIP(int fd, int32_t* pIndex, DWORD ip, DWORD count) {
  return RunInternal(Frame("GetIndexForWriteByIP"), [&](Call& call) {
    return Scan(call, fd, pIndex, TableKey::Ip(ip), count, "Rec found with specified IP");
  });
}

int GetIndexForWriteByName(int fd, int32_t* pIndex, const WCHAR* name, DWORD count) {
  return RunInternal(Frame("GetIndexForWriteByName"), [&](Call& call) {
    return Scan(call, fd, pIndex, TableKey::Name(name), count,
                "Rec found with specified Computer name");
  });
}

int SearchForKey(int fd, int32_t* pIndex, const TableKey& key, DWORD count) {
  return key.is_ip() ? GetIndexForWriteByIP(fd, pIndex, key.ip(), count)
                     : GetIndexForWriteByName(fd, pIndex, key.name(), count);
}

}  // namespace roster
