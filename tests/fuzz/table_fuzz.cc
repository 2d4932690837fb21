// Arbitrary table files for the readers, the searches and the delete. An
// input is the IP key (4 bytes), the position (4 bytes), a shape byte and a
// body. Shape 0x80 set: the body is roster.dat as it stands. Otherwise the
// body is a header (8 bytes) and compact records of 12 bytes (the IP and an
// 8-character computer name), each expanded to a full record, followed by
// (shape & 0x7F) * 47 bytes of a partial record. Besides the sanitizers, it checks what must hold
// for any file: a search answers 0, 1 or 2 and finds only a record that is there; a position reader
// succeeds only below the count; a delete either leaves the file as it was or leaves exactly a
// header and its counted records.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "roster/roster.h"
#include "table/table_file.h"
#include "table/table_io.h"

namespace {

std::string g_root;
std::string g_table;
std::u16string g_tableWide;

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

void WriteAllBytes(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::vector<uint8_t> ReadAllBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "table_fuzz: %s\n", what);
    std::abort();
  }
}

uint32_t Le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void Searches(const std::vector<uint8_t>& file, uint32_t ip, const WCHAR* name) {
  roster::TableFd fd;
  if (!fd.Open(g_tableWide.c_str(), roster::OpenMode::kRead)) return;
  const size_t fileSize = file.size();
  const uint32_t count = fileSize < 8 ? 0 : Le32(file.data() + 4);
  int64_t records = fileSize < 8 ? 0 : static_cast<int64_t>((fileSize - 8) / 5990);
  if (records > count) records = count;
  for (int byName = 0; byName < 2; ++byName) {
    int32_t index = -1;
    const int r = byName ? roster::GetIndexForWriteByName(fd.get(), &index, name, count)
                         : roster::GetIndexForWriteByIP(fd.get(), &index, ip, count);
    Check(r == 0 || r == 1 || r == 2, "search result out of range");
    if (r == 1) Check(index >= 0 && index < records, "search found a record that is not there");
    if (r != 1) Check(index == -1, "search wrote the position without finding");
  }
}

// The compact body expanded to the bytes of a table file.
std::vector<uint8_t> Expand(uint8_t shape, const uint8_t* body, size_t size) {
  if (shape & 0x80) return std::vector<uint8_t>(body, body + size);
  const size_t headerBytes = size < 8 ? size : 8;
  std::vector<uint8_t> file(body, body + headerBytes);
  for (size_t at = headerBytes; at + 12 <= size; at += 12) {
    CLIENTTABLEREC rec;
    std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
    std::memcpy(&rec.caInfo.dwIPAddress, body + at, 4);
    for (int i = 0; i < 8; ++i) rec.caInfo.wszComputerName[i] = body[at + 4 + i];
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&rec);
    file.insert(file.end(), p, p + sizeof(rec));
  }
  file.insert(file.end(), (shape & 0x7Fu) * 47u, 0x41);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/roster-fuzz-XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  g_root = std::string(dir) + "/";
  mkdir((g_root + "viruslog").c_str(), 0700);
  setenv("ROSTER_CONSOLE_ROOT", g_root.c_str(), 1);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
  });
  g_table = g_root + "roster.dat";
  g_tableWide = Wide(g_table);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  const uint32_t ip = Le32(data);
  const uint32_t position = Le32(data + 4);
  const std::vector<uint8_t> bytes = Expand(data[8], data + 9, size - 9);
  const uint8_t* file = bytes.data();
  const size_t fileSize = bytes.size();
  WriteAllBytes(g_table, file, fileSize);

  // The name key: the computer name of the first record when there is one.
  WCHAR name[CLIENT_NAME_CCH] = {};
  if (fileSize >= 8 + 40 + sizeof(name)) std::memcpy(name, file + 8 + 40, sizeof(name) - 2);

  const bool hasHeader = fileSize >= 8 && std::memcmp(file, "ACCT", 4) == 0;
  const uint32_t count = hasHeader ? Le32(file + 4) : 0;

  CLIENTTABLEREC rec;
  for (uint32_t i : {position, position % 4u, 0u}) {
    const BOOLEAN ok = GetClientTableRec(i, &rec);
    Check(!ok || (hasHeader && i < count), "position reader past the count");
    if (ok) Check(8 + 5990ull * (i + 1) <= fileSize, "position reader invented a record");
  }
  CAINFO agent;
  GetClientAgentInfo(position, &agent);
  GetClientTableRecByIP(ip, &rec);
  GetClientTableRecByName(name, &rec);
  AVINFO av;
  GetClientAVInfoByName(name, &av);
  Searches(bytes, ip, name);

  const std::vector<uint8_t> before(file, file + fileSize);
  const BOOLEAN deleted =
      (ip & 1) ? DeleteClientTableRecByName(name) : DeleteClientTableRecByIP(ip);
  const std::vector<uint8_t> after = ReadAllBytes(g_table);
  if (!deleted) {
    Check(after == before, "a failed delete changed the table");
  } else {
    Check(hasHeader, "a delete succeeded on a file that is not a table");
    Check(after.size() >= 8 && std::memcmp(after.data(), "ACCT", 4) == 0, "delete broke the magic");
    const uint32_t kept = Le32(after.data() + 4);
    Check(kept <= count, "delete raised the count");
    Check(after.size() == 8 + 5990ull * kept, "delete left records beyond its count");
  }
  return 0;
}
