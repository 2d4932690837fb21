// umstat.dll: the update status reader. ReadStatusInfo hands out the
// entries of umstatus.dat as a linked list that only this module frees;
// WriteStatusInfo is how a console program records them.
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "console/umstat/status_file.h"
#include "platform/port.h"
#include "roster/umstat.h"

namespace umstat {
namespace {

// The heads of the lists handed out and not yet given back, so that a
// pointer that is not one of them is refused rather than freed.
struct LiveLists {
  std::mutex mutex;
  std::set<const UMSTATUSNODE*> heads;
};

// Goes with the module: nothing can give a list back after the unload.
LiveLists& Live() {
  static LiveLists lists;
  return lists;
}

void FreeNodes(UMSTATUSNODE* node) {
  while (node != nullptr) {
    UMSTATUSNODE* next = node->pNext;
    delete node->pDetail;
    delete node;
    node = next;
  }
}

class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) port::Close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int fd() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// 0, or the error of the read (13 for a file above the size limit).
DWORD ReadWholeFile(const WCHAR* path, std::string* content) {
  FileHandle file(port::Open(path, port::kOpenReadOnly | port::kOpenBinary));
  if (file.fd() < 0) return port::GetLastError();
  char chunk[4096];
  for (;;) {
    const int n = port::Read(file.fd(), chunk, sizeof chunk);
    if (n < 0) return port::GetLastError();
    if (n == 0) return 0;
    content->append(chunk, static_cast<size_t>(n));
    if (content->size() > kMaxFileBytes) return kErrorInvalidData;
  }
}

void CopyText(WCHAR* field, size_t cch, const std::u16string& text) {
  const size_t n = text.size() < cch ? text.size() : cch - 1;
  std::memcpy(field, text.data(), n * sizeof(WCHAR));
  field[n] = 0;
}

// The entries as a list, in file order; null when memory runs out.
UMSTATUSNODE* BuildList(const std::vector<Entry>& entries) {
  UMSTATUSNODE* head = nullptr;
  UMSTATUSNODE* last = nullptr;  // pNext is unaligned: linked through the node
  for (const Entry& e : entries) {
    auto* node = new (std::nothrow) UMSTATUSNODE{};
    auto* detail = new (std::nothrow) UMSTATUSDETAIL{};
    if (node == nullptr || detail == nullptr) {
      delete node;
      delete detail;
      FreeNodes(head);
      return nullptr;
    }
    node->dwPlatform = e.platform;
    CopyText(node->wszProductName, UM_NAME_CCH, e.name);
    detail->stVirusDbDate = e.date;
    CopyText(detail->wszVirusDbVersion, UM_VERSION_CCH, e.version);
    node->pDetail = detail;
    if (last == nullptr) {
      head = node;
    } else {
      last->pNext = node;
    }
    last = node;
  }
  return head;
}

BOOLEAN Fail(DWORD error) {
  port::SetLastError(error);
  return 0;
}

}  // namespace
}  // namespace umstat

using namespace umstat;

extern "C" ROSTER_EXPORT BOOLEAN ROSTER_CALL ReadStatusInfo(const WCHAR* pwszPath,
                                                            UMSTATUSNODE** ppList) {
  if (ppList != nullptr) *ppList = nullptr;
  if (pwszPath == nullptr || ppList == nullptr) return Fail(port::kErrorInvalidParameter);
  try {
    std::string content;
    if (const DWORD error = ReadWholeFile(pwszPath, &content)) return Fail(error);
    std::vector<Entry> entries;
    if (!ParseStatusFile(content, &entries)) return Fail(kErrorInvalidData);
    UMSTATUSNODE* list = BuildList(entries);
    if (list == nullptr) return Fail(port::kErrorNotEnoughMemory);
    LiveLists& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.heads.insert(list);
    *ppList = list;
    return 1;
  } catch (const std::bad_alloc&) {
    return Fail(port::kErrorNotEnoughMemory);
  }
}

extern "C" ROSTER_EXPORT BOOLEAN ROSTER_CALL FreeStatusInfo(UMSTATUSNODE** ppList) {
  if (ppList == nullptr) return Fail(port::kErrorInvalidParameter);
  UMSTATUSNODE* list = *ppList;
  if (list == nullptr) return 1;
  {
    LiveLists& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    if (live.heads.erase(list) == 0) return Fail(port::kErrorInvalidParameter);
  }
  FreeNodes(list);
  *ppList = nullptr;
  return 1;
}

extern "C" ROSTER_EXPORT BOOLEAN ROSTER_CALL WriteStatusInfo(const WCHAR* pwszPath,
                                                             const UMSTATUSENTRY* pEntries,
                                                             DWORD dwCount) {
  if (pwszPath == nullptr || (pEntries == nullptr && dwCount != 0)) {
    return Fail(port::kErrorInvalidParameter);
  }
  try {
    std::vector<Entry> entries;
    for (DWORD i = 0; i < dwCount && i <= kMaxEntries; ++i) {
      const UMSTATUSENTRY& in = pEntries[i];
      Entry e;
      e.platform = in.dwPlatform;
      e.date = in.stVirusDbDate;
      if (in.pwszVirusDbVersion != nullptr) e.version = in.pwszVirusDbVersion;
      if (in.pwszProductName != nullptr) e.name = in.pwszProductName;
      entries.push_back(std::move(e));
    }
    std::string content;
    if (dwCount > kMaxEntries || !FormatStatusFile(entries, &content)) {
      return Fail(kErrorInvalidData);
    }
    // Written beside the file and put in its place in one step, so that a
    // reader sees the old status or the new one, never part of one.
    std::u16string temp = pwszPath;
    temp += u".tmp";
    FileHandle file(port::Open(
        temp.c_str(),
        port::kOpenWriteOnly | port::kOpenCreate | port::kOpenTruncate | port::kOpenBinary,
        port::kPermRead | port::kPermWrite));
    if (file.fd() < 0) return 0;
    const bool written =
        port::Write(file.fd(), content.data(), static_cast<unsigned>(content.size())) ==
            static_cast<int>(content.size()) &&
        port::Flush(file.fd()) == 0;
    const bool closed = port::Close(file.Release()) == 0;
    if (!written || !closed || port::Replace(temp.c_str(), pwszPath) != 0) {
      const DWORD error = port::GetLastError();
      port::Remove(temp.c_str());
      return Fail(error);
    }
    return 1;
  } catch (const std::bad_alloc&) {
    return Fail(port::kErrorNotEnoughMemory);
  }
}
