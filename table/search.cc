// GetIndexForWriteByIP / GetIndexForWriteByName: a linear scan from the
// first record to the physical end of the file; the header count is not
// consulted. One loop, the key decides the match.
#include <cstdint>
#include <cstring>

#include "frame/frame.h"
#include "table/key.h"
#include "table/keyed_ops.h"
#include "table/table_file.h"
#include "table/table_io.h"

namespace roster {
namespace {

Outcome Scan(Call& call, int fd, int32_t* pIndex, const TableKey& key, const char* foundText) {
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

int GetIndexForWriteByIP(int fd, int32_t* pIndex, DWORD ip) {
  return RunInternal(Frame("GetIndexForWriteByIP"), [&](Call& call) {
    return Scan(call, fd, pIndex, TableKey::Ip(ip), "Rec found with specified IP");
  });
}

int GetIndexForWriteByName(int fd, int32_t* pIndex, const WCHAR* name) {
  return RunInternal(Frame("GetIndexForWriteByName"), [&](Call& call) {
    return Scan(call, fd, pIndex, TableKey::Name(name), "Rec found with specified Computer name");
  });
}

int SearchForKey(int fd, int32_t* pIndex, const TableKey& key) {
  return key.is_ip() ? GetIndexForWriteByIP(fd, pIndex, key.ip())
                     : GetIndexForWriteByName(fd, pIndex, key.name());
}

}  // namespace roster
