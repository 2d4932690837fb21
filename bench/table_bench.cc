// The flat table against the same file work done directly, in one run: a
// full scan (a key that is absent, index off), lookups through the index,
// the delete's rewrite, appends, a table built by adds and a whole-table
// loop.
// Each baseline names its settings in its label. Tracing goes to the real
// trace log library with no file set. The console root lives under
// $TMPDIR (default /tmp) and is removed at exit.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "roster/roster.h"

namespace {

constexpr size_t kRec = sizeof(CLIENTTABLEREC);
constexpr size_t kIpOffset = offsetof(CAINFO, dwIPAddress);
constexpr DWORD kFirstIp = 0x0A000001;
constexpr DWORD kAbsentIp = 0x7F000001;

class BenchRoot {
 public:
  BenchRoot() {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir =
        std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/roster-table-bench-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    root_ = dir + "/";
    mkdir((root_ + "config").c_str(), 0755);  // the whole-table loops count the database
    setenv("ROSTER_CONSOLE_ROOT", root_.c_str(), 1);
    unsetenv("ROSTER_TRACE_FILE");
  }
  ~BenchRoot() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string Table() const { return root_ + "roster.dat"; }
  std::string Temp() const { return root_ + "catemp.dat"; }
  std::string Lock() const { return root_ + "roster.lck"; }
  const std::string& Folder() const { return root_; }

 private:
  std::string root_;
};

BenchRoot& Root() {
  static BenchRoot root;
  return root;
}

CLIENTTABLEREC Record(DWORD ip) {
  CLIENTTABLEREC r;
  std::memset(static_cast<void*>(&r), static_cast<int>(ip & 0x7F), sizeof(r));
  r.caInfo.wszComputerName[0] = u'p';
  r.caInfo.wszComputerName[1] = 0;
  r.caInfo.dwIPAddress = ip;
  return r;
}

void Header(uint8_t* h, uint32_t count) {
  std::memcpy(h, "ACCT", 4);
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<uint8_t>(count >> (8 * i));
}

uint32_t CountOf(const uint8_t* h) {
  uint32_t count;
  std::memcpy(&count, h + 4, 4);
  return count;
}

DWORD IpAt(const uint8_t* rec) {
  DWORD ip;
  std::memcpy(&ip, rec + kIpOffset, 4);
  return ip;
}

// A table of `n` records, IPs kFirstIp upwards, written directly; kept when
// the file already has that shape.
size_t g_made = SIZE_MAX;  // the records of the table that is there
void MakeTable(size_t n) {
  if (g_made == n) return;
  FILE* f = std::fopen(Root().Table().c_str(), "wb");
  uint8_t h[8];
  Header(h, static_cast<uint32_t>(n));
  std::fwrite(h, 1, 8, f);
  for (size_t i = 0; i < n; ++i) {
    const CLIENTTABLEREC r = Record(static_cast<DWORD>(kFirstIp + i));
    std::fwrite(&r, 1, kRec, f);
  }
  std::fclose(f);
  g_made = n;
}

// Back to `n` records after appends or a delete, outside the timing.
void RestoreTable(size_t n) {
  const int fd = ::open(Root().Table().c_str(), O_RDWR);
  struct stat st = {};
  ::fstat(fd, &st);
  if (static_cast<size_t>(st.st_size) < 8 + kRec * n) {
    const CLIENTTABLEREC r = Record(static_cast<DWORD>(kFirstIp + n / 2));
    ::pwrite(fd, &r, kRec, static_cast<off_t>(8 + kRec * (n - 1)));
  }
  if (::ftruncate(fd, static_cast<off_t>(8 + kRec * n)) != 0) std::abort();
  uint8_t h[8];
  Header(h, static_cast<uint32_t>(n));
  if (::pwrite(fd, h, 8, 0) != 8) std::abort();
  ::close(fd);
}

// ---- a full scan ----

// GetClientTableRecByIP for an IP no record has: every counted record is
// read and looked at.
// With the index off (ROSTER_TABLE_INDEX=off): the plain scan.
void BM_Scan(benchmark::State& state) {
  MakeTable(static_cast<size_t>(state.range(0)));
  setenv("ROSTER_TABLE_INDEX", "off", 1);
  CLIENTTABLEREC out;
  for (auto _ : state) {
    if (GetClientTableRecByIP(kAbsentIp, &out)) state.SkipWithError("found");
    benchmark::DoNotOptimize(out);
  }
  unsetenv("ROSTER_TABLE_INDEX");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(8 + kRec * state.range(0)));
  state.SetLabel("index off");
}

// The same records looked at after one read of the whole file into a
// buffer kept for the run (open, one read(2), compare, close).
void BM_Baseline_ScanOneRead(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  MakeTable(n);
  const size_t bytes = 8 + kRec * n;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[bytes]);
  std::memset(buffer.get(), 0, bytes);  // its pages are in place before the timing
  for (auto _ : state) {
    const int fd = ::open(Root().Table().c_str(), O_RDONLY);
    if (::read(fd, buffer.get(), bytes) != static_cast<ssize_t>(bytes) ||
        std::memcmp(buffer.get(), "ACCT", 4) != 0) {
      state.SkipWithError("read");
    }
    const uint32_t count = CountOf(buffer.get());
    bool found = false;
    for (uint32_t i = 0; i < count; ++i) found |= IpAt(buffer.get() + 8 + kRec * i) == kAbsentIp;
    benchmark::DoNotOptimize(found);
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  state.SetLabel("one read(2) of the whole file, buffer kept");
}

// The floor: the file mapped, only the IP of each record touched.
void BM_Floor_ScanMapped(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  MakeTable(n);
  const size_t bytes = 8 + kRec * n;
  for (auto _ : state) {
    const int fd = ::open(Root().Table().c_str(), O_RDONLY);
    void* map = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
      state.SkipWithError("mmap");
      break;
    }
    const auto* base = static_cast<const uint8_t*>(map);
    const uint32_t count = CountOf(base);
    bool found = false;
    for (uint32_t i = 0; i < count; ++i) found |= IpAt(base + 8 + kRec * i) == kAbsentIp;
    benchmark::DoNotOptimize(found);
    ::munmap(map, bytes);
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  state.SetLabel("mmap(2) per scan, MAP_PRIVATE, the IP of each record read");
}

// Below the floor: mapped once for the run, so that no scan pays for
// the mapping or its page faults.
void BM_Floor_ScanMappedOnce(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  MakeTable(n);
  const size_t bytes = 8 + kRec * n;
  const int fd = ::open(Root().Table().c_str(), O_RDONLY);
  void* map = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) {
    state.SkipWithError("mmap");
    return;
  }
  const auto* base = static_cast<const uint8_t*>(map);
  for (auto _ : state) {
    const uint32_t count = CountOf(base);
    bool found = false;
    for (uint32_t i = 0; i < count; ++i) found |= IpAt(base + 8 + kRec * i) == kAbsentIp;
    benchmark::DoNotOptimize(found);
  }
  ::munmap(map, bytes);
  state.SetLabel("mapped once for the run, the IP of each record read");
}

// What the scan did before it read in blocks: one read(2) per record.
void BM_Baseline_ScanPerRecord(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  MakeTable(n);
  CLIENTTABLEREC rec;
  for (auto _ : state) {
    const int fd = ::open(Root().Table().c_str(), O_RDONLY);
    uint8_t h[8];
    if (::read(fd, h, 8) != 8) state.SkipWithError("read");
    const uint32_t count = CountOf(h);
    bool found = false;
    for (uint32_t i = 0; i < count; ++i) {
      if (::read(fd, &rec, kRec) != static_cast<ssize_t>(kRec)) break;
      found |= IpAt(reinterpret_cast<const uint8_t*>(&rec)) == kAbsentIp;
    }
    benchmark::DoNotOptimize(found);
    ::close(fd);
  }
  state.SetLabel("one read(2) per record");
}

// ---- the delete's rewrite ----

// The rewrite done directly with the library's durability: the copy is
// created new (after removing a left-over), given the table's rights,
// written, flushed, renamed over the table, and the folder flushed.
// `oneRead`: the table in one read and the kept records in at most two
// writes; otherwise one read and one write per record.
bool DirectDelete(DWORD ip, bool oneRead, std::vector<uint8_t>* buffer) {
  const std::string& table = Root().Table();
  const std::string& temp = Root().Temp();
  const int in = ::open(table.c_str(), O_RDONLY);
  if (in < 0) return false;
  uint8_t h[8];
  bool ok = ::read(in, h, 8) == 8;
  ::unlink(temp.c_str());
  const int out = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  struct stat st = {};
  ok = ok && out >= 0 && ::fstat(in, &st) == 0 && ::fchmod(out, st.st_mode & 07777) == 0 &&
       ::write(out, h, 8) == 8;
  const uint32_t count = CountOf(h);
  uint32_t kept = 0;
  if (ok && oneRead) {
    buffer->resize(kRec * count);
    uint8_t* b = buffer->data();
    ok = ::read(in, b, kRec * count) == static_cast<ssize_t>(kRec * count);
    size_t run = 0;
    for (uint32_t i = 0; ok && i < count; ++i) {
      if (IpAt(b + kRec * i) != ip) {
        ++kept;
        continue;
      }
      ok = ::write(out, b + kRec * run, kRec * (i - run)) == static_cast<ssize_t>(kRec * (i - run));
      run = i + 1;
    }
    ok = ok && ::write(out, b + kRec * run, kRec * (count - run)) ==
                   static_cast<ssize_t>(kRec * (count - run));
  } else {
    CLIENTTABLEREC rec;
    for (uint32_t i = 0; ok && i < count; ++i) {
      ok = ::read(in, &rec, kRec) == static_cast<ssize_t>(kRec);
      if (ok && rec.caInfo.dwIPAddress != ip) {
        ok = ::write(out, &rec, kRec) == static_cast<ssize_t>(kRec);
        ++kept;
      }
    }
  }
  Header(h, kept);
  ok = ok && ::lseek(out, 0, SEEK_SET) == 0 && ::write(out, h, 8) == 8 && ::fsync(out) == 0;
  if (out >= 0) ::close(out);
  ::close(in);
  ok = ok && ::rename(temp.c_str(), table.c_str()) == 0;
  const int folder = ::open(Root().Folder().c_str(), O_RDONLY | O_DIRECTORY);
  ok = ok && folder >= 0 && ::fsync(folder) == 0;
  if (folder >= 0) ::close(folder);
  return ok;
}

enum class DeleteWay { kLibrary, kBulkCopy, kPerRecord };

template <DeleteWay kWay>
void DeleteBench(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  MakeTable(n);
  RestoreTable(n);
  const DWORD victim = static_cast<DWORD>(kFirstIp + n / 2);
  std::vector<uint8_t> buffer;
  for (auto _ : state) {
    bool ok = false;
    switch (kWay) {
      case DeleteWay::kLibrary:
        ok = DeleteClientTableRecByIP(victim);
        break;
      case DeleteWay::kBulkCopy:
        ok = DirectDelete(victim, true, &buffer);
        break;
      case DeleteWay::kPerRecord:
        ok = DirectDelete(victim, false, &buffer);
        break;
    }
    if (!ok) state.SkipWithError("delete failed");
    // The record goes back at the end, outside the timing: the table stays
    // at n records.
    state.PauseTiming();
    RestoreTable(n);
    state.ResumeTiming();
  }
  if (kWay == DeleteWay::kBulkCopy) {
    state.SetLabel("one read, kept runs written, fsync copy, rename, fsync folder");
  } else if (kWay == DeleteWay::kPerRecord) {
    state.SetLabel("read+write per record, fsync copy, rename, fsync folder");
  }
}
void BM_Delete(benchmark::State& state) { DeleteBench<DeleteWay::kLibrary>(state); }
void BM_Baseline_DeleteBulkCopy(benchmark::State& state) {
  DeleteBench<DeleteWay::kBulkCopy>(state);
}
void BM_Baseline_DeletePerRecord(benchmark::State& state) {
  DeleteBench<DeleteWay::kPerRecord>(state);
}

// ---- appends ----

// What an append by AddClientTableRecByIP does, directly: existence test,
// open, header, the duplicate scan over the counted records in one read,
// the record behind them, the header rewritten, close; no flush, as the
// library's append.
bool DirectAppend(const CLIENTTABLEREC& rec, std::vector<uint8_t>* buffer) {
  const std::string& path = Root().Table();
  if (::access(path.c_str(), F_OK) != 0) return false;
  const int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  uint8_t h[8];
  bool ok = ::read(fd, h, 8) == 8;
  const uint32_t count = CountOf(h);
  buffer->resize(kRec * count);
  ok = ok && ::read(fd, buffer->data(), buffer->size()) == static_cast<ssize_t>(buffer->size());
  for (uint32_t i = 0; ok && i < count; ++i)
    ok = IpAt(buffer->data() + kRec * i) != rec.caInfo.dwIPAddress;
  Header(h, count + 1);
  ok = ok && ::pwrite(fd, &rec, kRec, static_cast<off_t>(8 + kRec * count)) == kRec &&
       ::pwrite(fd, h, 8, 0) == 8;
  ::close(fd);
  return ok;
}

// Every kAppendsPerTable appends the table goes back to its starting size
// (outside the timing), so that each append scans about the same length.
constexpr int kAppendsPerTable = 20;

template <bool kDirect>
void AppendBench(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  MakeTable(n);
  RestoreTable(n);
  DWORD next = static_cast<DWORD>(kFirstIp + n);
  int sinceReset = 0;
  // In place before the timing, as the scan's buffer is in the other runs.
  std::vector<uint8_t> buffer(kRec * (n + kAppendsPerTable), 0);
  for (auto _ : state) {
    if (sinceReset == kAppendsPerTable) {
      state.PauseTiming();
      RestoreTable(n);
      next = static_cast<DWORD>(kFirstIp + n);
      sinceReset = 0;
      state.ResumeTiming();
    }
    const CLIENTTABLEREC rec = Record(next++);
    const bool ok =
        kDirect ? DirectAppend(rec, &buffer) : AddClientTableRecByIP(rec.caInfo.dwIPAddress, &rec);
    if (!ok) state.SkipWithError("append failed");
    ++sinceReset;
  }
  if (kDirect) state.SetLabel("duplicate scan in one read, pwrite record and header, no flush");
  RestoreTable(n);
}
void BM_Append(benchmark::State& state) { AppendBench<false>(state); }
void BM_Baseline_Append(benchmark::State& state) { AppendBench<true>(state); }

// ---- a table built from nothing by adds ----

// AddClientTableRecByIP of n new IPs into a missing table. Each add looks
// for its IP first; the index answers without reading the file.
void BM_BuildByAdds(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(Root().Table().c_str());
    state.ResumeTiming();
    for (size_t i = 0; i < n; ++i) {
      const CLIENTTABLEREC rec = Record(static_cast<DWORD>(kFirstIp + i));
      if (!AddClientTableRecByIP(rec.caInfo.dwIPAddress, &rec)) {
        state.SkipWithError("append failed");
        break;
      }
    }
  }
  state.counters["per add"] =
      benchmark::Counter(static_cast<double>(state.iterations() * n),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  std::remove(Root().Table().c_str());
  g_made = SIZE_MAX;
}

// The system calls of an append as the add makes them, without the search
// for its key and without a sync (the add makes none): the path's
// short-form test (stat), the exclusive lock on roster.lck (open, flock,
// close), the existence test, open, the header read (lseek, read), the
// record written at the end (lseek, write), the header written (lseek,
// write), close.
bool AppendOnly(const CLIENTTABLEREC& rec) {
  const std::string& path = Root().Table();
  struct stat st;
  const bool existed = ::stat(path.c_str(), &st) == 0;
  const int lock = ::open(Root().Lock().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  bool ok = lock >= 0 && ::flock(lock, LOCK_EX) == 0;
  int fd;
  uint8_t h[8];
  if (existed && ::access(path.c_str(), F_OK) == 0) {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ok = ok && fd >= 0 && ::lseek(fd, 0, SEEK_SET) == 0 && ::read(fd, h, 8) == 8 &&
         ::lseek(fd, 0, SEEK_END) >= 8;
  } else {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    Header(h, 0);
    ok = ok && fd >= 0 && ::write(fd, h, 8) == 8;
  }
  const uint32_t count = CountOf(h);
  Header(h, count + 1);
  ok = ok && ::write(fd, &rec, kRec) == kRec && ::lseek(fd, 0, SEEK_SET) == 0 &&
       ::write(fd, h, 8) == 8;
  if (fd >= 0) ::close(fd);
  if (lock >= 0) ::close(lock);
  return ok;
}

void BM_Baseline_BuildAppendOnly(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(Root().Table().c_str());
    state.ResumeTiming();
    for (size_t i = 0; i < n; ++i) {
      const CLIENTTABLEREC rec = Record(static_cast<DWORD>(kFirstIp + i));
      if (!AppendOnly(rec)) {
        state.SkipWithError("append failed");
        break;
      }
    }
  }
  state.counters["per add"] =
      benchmark::Counter(static_cast<double>(state.iterations() * n),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(
      "the add's calls without its search: stat, lock, access, open, header, record, header, "
      "close");
  std::remove(Root().Table().c_str());
  g_made = SIZE_MAX;
}

// ---- lookups with the index ----

// GetClientTableRecByIP of an IP in the middle of the table, and of one
// that no record has, once the index is made (by the first call).
template <bool kPresent>
void LookupBench(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  MakeTable(n);
  const DWORD ip = kPresent ? static_cast<DWORD>(kFirstIp + n / 2) : kAbsentIp;
  CLIENTTABLEREC out;
  GetClientTableRecByIP(ip, &out);  // makes the index
  for (auto _ : state) {
    if (GetClientTableRecByIP(ip, &out) != (kPresent ? 1 : 0)) state.SkipWithError("lookup");
    benchmark::DoNotOptimize(out);
  }
}
void BM_LookupPresent(benchmark::State& state) { LookupBench<true>(state); }
void BM_LookupAbsent(benchmark::State& state) { LookupBench<false>(state); }

// ---- whole-table loops ----

// SetClientGroupIDByName for a name no record has: the client database's
// count, then every counted record read by position, each read its own
// guarded call with its own opens and trace lines.
void BM_WholeTableLoop(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  MakeTable(n);
  for (auto _ : state) {
    if (!SetClientGroupIDByName(u"nobody", 7)) state.SkipWithError("loop failed");
  }
  state.counters["per record"] =
      benchmark::Counter(static_cast<double>(state.iterations() * n),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same opens done directly, per record: the shared lock on roster.lck
// (open, flock, close), open, the header read, the record read with pread,
// its name compared, close. Without the lock: the table's opens alone.
template <bool kLock>
void LoopOfReads(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  MakeTable(n);
  CLIENTTABLEREC rec;
  for (auto _ : state) {
    bool ok = true;
    size_t matched = 0;
    for (size_t i = 0; ok && i < n; ++i) {
      const int lock =
          kLock ? ::open(Root().Lock().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644)
                : -1;
      ok = !kLock || (lock >= 0 && ::flock(lock, LOCK_SH) == 0);
      const int fd = ::open(Root().Table().c_str(), O_RDONLY | O_CLOEXEC);
      uint8_t h[8];
      ok = ok && fd >= 0 && ::read(fd, h, 8) == 8 && std::memcmp(h, "ACCT", 4) == 0 &&
           i < CountOf(h) &&
           ::pread(fd, &rec, kRec, static_cast<off_t>(8 + kRec * i)) == static_cast<ssize_t>(kRec);
      matched += rec.caInfo.wszComputerName[0] == u'n';
      if (fd >= 0) ::close(fd);
      if (lock >= 0) ::close(lock);
    }
    benchmark::DoNotOptimize(matched);
    if (!ok) state.SkipWithError("read");
  }
  state.counters["per record"] =
      benchmark::Counter(static_cast<double>(state.iterations() * n),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(kLock ? "per record: lock, open, read header, pread record, close"
                       : "per record: open, read header, pread record, close; no lock");
}
void BM_Baseline_LoopOfReads(benchmark::State& state) { LoopOfReads<true>(state); }
void BM_Baseline_LoopOfReadsNoLock(benchmark::State& state) { LoopOfReads<false>(state); }

// Grouped by size, baseline first, so that each size's file is made once;
// the first pair again at the end, so that neither side always runs first.
#define ROSTER_SCANS(n)                                                        \
  BENCHMARK(BM_Baseline_ScanOneRead)->Arg(n)->Unit(benchmark::kMicrosecond);   \
  BENCHMARK(BM_Scan)->Arg(n)->Unit(benchmark::kMicrosecond);                   \
  BENCHMARK(BM_Floor_ScanMapped)->Arg(n)->Unit(benchmark::kMicrosecond);       \
  BENCHMARK(BM_Floor_ScanMappedOnce)->Arg(n)->Unit(benchmark::kMicrosecond);   \
  BENCHMARK(BM_Baseline_ScanPerRecord)->Arg(n)->Unit(benchmark::kMicrosecond); \
  BENCHMARK(BM_Baseline_ScanOneRead)->Arg(n)->Unit(benchmark::kMicrosecond);   \
  BENCHMARK(BM_Scan)->Arg(n)->Unit(benchmark::kMicrosecond)

ROSTER_SCANS(1000);
ROSTER_SCANS(10000);
BENCHMARK(BM_Baseline_Append)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Append)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Baseline_DeleteBulkCopy)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delete)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_DeletePerRecord)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_DeleteBulkCopy)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delete)->Arg(10000)->Unit(benchmark::kMillisecond);
ROSTER_SCANS(100000);
BENCHMARK(BM_Baseline_Append)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Append)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_LoopOfReads)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeTableLoop)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_LoopOfReadsNoLock)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupPresent)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookupAbsent)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Baseline_BuildAppendOnly)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildByAdds)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_BuildAppendOnly)->Arg(100000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildByAdds)->Arg(100000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_BuildAppendOnly)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildByAdds)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
