// GetClientTableHeader: reads the 8-byte header and checks the magic. The
// count is handed back as read; the callers decide what to trust.
#include <cstring>

#include "frame/frame.h"
#include "table/table_file.h"
#include "table/table_io.h"

namespace roster {

BOOLEAN GetClientTableHeader(int fd, CLIENTTABLEHEADER* header) {
  return static_cast<BOOLEAN>(RunInternal(Frame("GetClientTableHeader"), [&](Call& call) {
    if (header == nullptr) return call.RefuseNull();
    if (fd < 0) {
      call.Info("Invalid File Descriptor");
      return call.Failed();
    }
    if (!SeekTo(fd, 0)) {
      call.TraceSys(kTraceInfo, "lseek Failed(%u)");
      return call.Failed();
    }
    std::memset(header, 0, sizeof(*header));
    if (port::Read(fd, header, sizeof(*header)) != static_cast<int>(sizeof(*header))) {
      return call.FailSys("Read failed for (%u)");
    }
    // Case-sensitive: "acct" is not a table.
    if (std::memcmp(header->achMagic, CLIENT_TABLE_MAGIC, sizeof(header->achMagic)) != 0) {
      return call.FailSys("memcmp failed(%u)");
    }
    call.Info("After Read");
    return call.Done();
  }));
}

}  // namespace roster
