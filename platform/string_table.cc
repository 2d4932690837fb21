/*
 * Turns a string resource file into a map from id to UTF-16 text. Load reads the whole file into
 * memory and passes the bytes to Parse, which returns either a complete table or null. Failures
 * are reported through the error argument, leaving the caller to set the last error. Nothing here
 * changes a table once Parse has returned it, so lookups need no lock.
 */
#include "platform/string_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "platform/coding.h"
#include "platform/port.h"
#include "platform/string_table_format.h"

namespace port::internal {

// Every length is checked against what is left before it is used, so a
// truncated or lying file is refused without reading past its end.
std::unique_ptr<StringTable> StringTable::Parse(const uint8_t* data, size_t size, DWORD* error) {
  *error = kErrorBadExeFormat;
  // The size test stands first so that a short image is refused before the magic and version are
  // read.
  if (size < kStringTableHeaderBytes || size > kStringTableMaxBytes ||
      std::memcmp(data, kStringTableMagic, sizeof kStringTableMagic) != 0 ||
      DecodeFixed32(data + 4) != kStringTableVersion) {
    return nullptr;
  }
  const uint32_t count = DecodeFixed32(data + 8);
  auto table = std::unique_ptr<StringTable>(new StringTable);
  size_t pos = kStringTableHeaderBytes;
  // The count is not used to reserve memory, so an inflated one simply fails at the first entry
  // that is not there.
  for (uint32_t k = 0; k < count; ++k) {
    if (size - pos < kStringTableEntryHeaderBytes) return nullptr;
    const uint32_t id = DecodeFixed32(data + pos);
    const uint32_t units = DecodeFixed32(data + pos + 4);
    pos += kStringTableEntryHeaderBytes;
    // Dividing the remainder avoids doubling units, which in 32 bits would turn 0x80000000 into 0.
    // With 7 bytes left, 3 units pass and 4 are refused.
    if (units > (size - pos) / 2) return nullptr;
    std::u16string text(units, u'\0');
    for (uint32_t u = 0; u < units; ++u) text[u] = DecodeFixed16(data + pos + 2 * u);
    pos += 2 * static_cast<size_t>(units);
    // A repeated id refuses the whole file.
    if (!table->strings_.emplace(id, std::move(text)).second) return nullptr;
  }
  if (pos != size) return nullptr;
  *error = kErrorSuccess;
  return table;
}

std::unique_ptr<StringTable> StringTable::Load(const char* hostPath, DWORD* error) {
  int fd;
  do {
    fd = ::open(hostPath, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = (errno == ENOENT || errno == ENOTDIR) ? kErrorModNotFound : ErrorFromErrno(errno);
    return nullptr;
  }
  std::vector<uint8_t> image;
  struct stat st;
  // Checked on the open descriptor, so the file tested is the one read even if the path is
  // replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > kStringTableMaxBytes) {
    ::close(fd);
    *error = kErrorBadExeFormat;
    return nullptr;
  }
  image.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  // A read may return less than asked for, so it repeats until the size seen by fstat is reached;
  // bytes appended later are ignored.
  while (done < image.size()) {
    const ssize_t n = ::read(fd, image.data() + done, image.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errno == EIO ? kErrorReadFault : ErrorFromErrno(errno);
      ::close(fd);
      return nullptr;
    }
    if (n == 0) break;  // a file that shrank is parsed as far as it goes
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return Parse(image.data(), done, error);
}

// The pointer refers into the map, so the caller must keep the table alive while using it. A
// stored empty string is found, not null.
const std::u16string* StringTable::Find(uint32_t id) const {
  auto it = strings_.find(id);
  return it == strings_.end() ? nullptr : &it->second;
}

}  // namespace port::internal
