// GetIndexForWriteByIP / GetIndexForWriteByName: a linear scan from the
// first record over the records the header counts, as the readers see
// them; whatever lies behind the count (a torn or uncounted append) is not
// a record. One loop, the key decides the match.
#include <algorithm>
#include <cstdint>

#include "frame/frame.h"
#include "table/key.h"
#include "table/key_index.h"
#include "table/keyed_ops.h"
#include "table/record_blocks.h"
#include "table/table_file.h"
#include "table/table_io.h"

namespace roster {
namespace {

enum class ScanEnd { kFound, kEndOfFile, kFailed };

// The records from the first one on, until the key or the end of the
// counted records; every whole record read goes to `use`.
ScanEnd ScanRecords(int fd, const TableKey& key, DWORD count, IndexUse* use, int64_t* found) {
  // Positions are signed 32-bit; a file longer than that cannot hold a
  // position to report, and is read as failing past the last one.
  constexpr int64_t kPositions = int64_t{INT32_MAX} + 1;
  RecordBlocks blocks(fd, std::min<int64_t>(count, kPositions));
  int64_t n = 0;
  // Whatever way the scan ends, the index is made of what it read.
  struct Done {
    IndexUse* use;
    ~Done() {
      if (use != nullptr) use->ScanDone();
    }
  } done{use};
  while (const unsigned got = blocks.Next()) {
    for (unsigned i = 0; i < got; ++i, ++n) {
      const CAINFO& agent = blocks.Record(i).caInfo;
      if (use != nullptr) use->Scanned(n, agent);
      if (key.Matches(agent)) {
        *found = n;
        return ScanEnd::kFound;
      }
    }
  }
  // The end of the counted records, or of a file shorter than its count;
  // a partial record or a failed read is a failure.
  if (n < kPositions && (n == count || blocks.shortRead() == 0)) return ScanEnd::kEndOfFile;
  return ScanEnd::kFailed;
}

Outcome Scan(Call& call, int fd, int32_t* pIndex, const TableKey& key, DWORD count,
             const char* foundText, IndexUse* use) {
  if (pIndex == nullptr || !key.present()) return call.RefuseNull();
  if (fd < 0) return call.Fail("Invalid FD received");
  // What the scan would answer, when the index knows it; the trace is the
  // same either way.
  ScanEnd end = ScanEnd::kFailed;
  int32_t known = 0;
  int64_t found = 0;
  switch (use != nullptr ? use->Find(key, count, &known) : IndexUse::Answer::kUnknown) {
    case IndexUse::Answer::kFound:
      end = ScanEnd::kFound;
      found = known;
      break;
    case IndexUse::Answer::kAbsent:
      end = ScanEnd::kEndOfFile;
      break;
    case IndexUse::Answer::kUnknown:
      if (!SeekTo(fd, kHeaderBytes)) {
        call.TraceSys(kTraceInfo, "lseek Failed(%u)");
        return call.Failed();
      }
      end = ScanRecords(fd, key, count, use, &found);
      break;
  }
  switch (end) {
    case ScanEnd::kFound:
      *pIndex = static_cast<int32_t>(found);
      call.Info(foundText);
      return call.Result(kSearchFound, false);
    case ScanEnd::kEndOfFile:
      call.Info("End of file");
      return call.Result(kSearchEndOfFile, false);
    case ScanEnd::kFailed:
      break;
  }
  call.TraceSys(kTraceInfo, "Read Failed(%u)");
  return call.Result(kSearchFailed, true);
}

}  // namespace

int GetIndexForWriteByIP(int fd, int32_t* pIndex, DWORD ip, DWORD count, IndexUse* use) {
  return RunInternal(Frame("GetIndexForWriteByIP"), [&](Call& call) {
    return Scan(call, fd, pIndex, TableKey::Ip(ip), count, "Rec found with specified IP", use);
  });
}

int GetIndexForWriteByName(int fd, int32_t* pIndex, const WCHAR* name, DWORD count, IndexUse* use) {
  return RunInternal(Frame("GetIndexForWriteByName"), [&](Call& call) {
    return Scan(call, fd, pIndex, TableKey::Name(name), count,
                "Rec found with specified Computer name", use);
  });
}

int SearchForKey(int fd, int32_t* pIndex, const TableKey& key, DWORD count, IndexUse* use) {
  return key.is_ip() ? GetIndexForWriteByIP(fd, pIndex, key.ip(), count, use)
                     : GetIndexForWriteByName(fd, pIndex, key.name(), count, use);
}

}  // namespace roster
