// Inspection and repair of roster.dat, reading the file itself.
#include "tools/rosterctl/table_repair.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>

#include "tools/rosterctl/output.h"
#include "tools/rosterctl/text.h"

namespace rosterctl {
namespace {

constexpr uint64_t kHeaderSize = sizeof(CLIENTTABLEHEADER);
constexpr uint64_t kRecordSize = sizeof(CLIENTTABLEREC);

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string Errno() { return std::strerror(errno); }

bool ReadAt(int fd, void* out, size_t size, uint64_t offset) {
  auto* p = static_cast<char*>(out);
  while (size > 0) {
    const ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

TableShape Inspect(int fd, const std::string& path) {
  TableShape shape;
  struct stat st;
  if (fstat(fd, &st) != 0) throw Failure("cannot read " + path + ": " + Errno());
  shape.exists = true;
  shape.length = static_cast<uint64_t>(st.st_size);
  CLIENTTABLEHEADER header{};
  if (shape.length < kHeaderSize || !ReadAt(fd, &header, sizeof(header), 0)) {
    throw Failure(fmt::format("{} is not a client table: {} bytes, shorter than its header", path,
                              shape.length));
  }
  if (std::memcmp(header.achMagic, CLIENT_TABLE_MAGIC, 4) != 0) {
    throw Failure(path + " is not a client table (see `rosterctl table check`)");
  }
  shape.headerCount = header.dwRecordCount;
  shape.wholeRecords = (shape.length - kHeaderSize) / kRecordSize;
  shape.partialBytes = (shape.length - kHeaderSize) % kRecordSize;
  return shape;
}

std::string UtcStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
  return text;
}

}  // namespace

std::u16string FoldedName(const CLIENTTABLEREC& rec) {
  std::u16string name = ReadField16(rec.caInfo.wszComputerName, CLIENT_NAME_CCH);
  for (char16_t& c : name) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return name;
}

TableShape InspectTable(const std::string& path) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return {};
    throw Failure("cannot read " + path + ": " + Errno());
  }
  return Inspect(fd.get(), path);
}

bool ReadRecordDirect(const std::string& path, uint64_t index, CLIENTTABLEREC* rec) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd.get() >= 0 && ReadAt(fd.get(), rec, kRecordSize, kHeaderSize + index * kRecordSize);
}

void RepairTable(Context& ctx) {
  ctx.PrepareLaidOut();
  const std::string path = ctx.root + "roster.dat";
  // The table's own lock between processes: a writer elsewhere holds it
  // exclusively for the length of one call, a reader shared.
  Fd lock(open((ctx.root + "roster.lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (lock.get() < 0) throw Failure("cannot open " + ctx.root + "roster.lck: " + Errno());
  if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      throw Failure(
          "another process holds roster.dat: nothing repaired (try again when it is done)");
    }
    throw Failure("cannot lock " + ctx.root + "roster.lck: " + Errno());
  }
  Fd in(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) throw Failure("cannot read " + path + ": " + Errno());
  const TableShape shape = Inspect(in.get(), path);

  // The first record of each IP and of each name wins, as a lookup by key
  // finds the first; a later one is dropped from the new table.
  const std::string temp = ctx.root + "roster.dat.repair";
  Fd out(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (out.get() < 0) throw Failure("cannot write " + temp + ": " + Errno());
  CLIENTTABLEHEADER header{};
  std::memcpy(header.achMagic, CLIENT_TABLE_MAGIC, 4);
  bool ok = WriteAll(out.get(), &header, sizeof(header));
  std::set<DWORD> ips;
  std::set<std::u16string> names;
  DWORD kept = 0;
  uint64_t dropped = 0;
  CLIENTTABLEREC rec;
  for (uint64_t i = 0; ok && i < shape.wholeRecords; ++i) {
    ok = ReadAt(in.get(), &rec, kRecordSize, kHeaderSize + i * kRecordSize);
    if (!ok) break;
    const DWORD ip = Val(rec.caInfo.dwIPAddress);
    const std::u16string name = FoldedName(rec);
    if (ips.count(ip) != 0 || names.count(name) != 0) {
      ++dropped;
      continue;
    }
    ips.insert(ip);
    names.insert(name);
    ok = WriteAll(out.get(), &rec, kRecordSize);
    ++kept;
  }
  header.dwRecordCount = kept;
  ok = ok && pwrite(out.get(), &header, sizeof(header), 0) == static_cast<ssize_t>(sizeof(header));
  ok = ok && fsync(out.get()) == 0;
  if (!ok) {
    const std::string why = Errno();
    unlink(temp.c_str());
    throw Failure("writing " + temp + " failed: " + why + "; roster.dat is unchanged");
  }
  const std::string backup = path + ".damaged-" + UtcStamp();
  if (link(path.c_str(), backup.c_str()) != 0) {
    const std::string why = Errno();
    unlink(temp.c_str());
    throw Failure("cannot keep the damaged table as " + backup + ": " + why +
                  "; roster.dat is unchanged");
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    const std::string why = Errno();
    unlink(temp.c_str());
    unlink(backup.c_str());
    throw Failure("cannot replace roster.dat: " + why + "; it is unchanged");
  }
  Fd folder(open(ctx.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) fsync(folder.get());

  if (ctx.json) {
    PrintJson({{"path", path},
               {"backup", backup},
               {"headerCount", shape.headerCount},
               {"wholeRecords", shape.wholeRecords},
               {"partialBytes", shape.partialBytes},
               {"kept", kept},
               {"droppedDuplicates", dropped}});
    return;
  }
  if (ctx.verbosity() == Verbosity::kQuiet) return;
  fmt::print(
      "roster.dat repaired: {} records kept of {} whole ones ({} duplicates of a key dropped, {} "
      "partial bytes cut; the header said {}); the damaged file is {}\n",
      kept, shape.wholeRecords, dropped, shape.partialBytes, shape.headerCount, backup);
}

}  // namespace rosterctl
