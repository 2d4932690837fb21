// The flat table against the same file I/O done directly, in one run:
// a lookup of the last record, an append, and a delete that rewrites the
// table. Tracing goes to the real trace log library with no file set.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "roster/roster.h"

namespace {

constexpr size_t kRec = sizeof(CLIENTTABLEREC);
constexpr size_t kIpOffset = offsetof(CAINFO, dwIPAddress);
constexpr DWORD kFirstIp = 0x0A000001;

// One console root for the whole run.
class BenchRoot {
 public:
  BenchRoot() {
    char dir[] = "/tmp/roster-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    root_ = std::string(dir) + "/";
    setenv("ROSTER_CONSOLE_ROOT", root_.c_str(), 1);
  }
  ~BenchRoot() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string Table() const { return root_ + "roster.dat"; }
  std::string Temp() const { return root_ + "catemp.dat"; }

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

// A table of `n` records, IPs kFirstIp upwards, written directly.
void MakeTable(const std::string& path, size_t n) {
  std::vector<uint8_t> bytes(8 + kRec * n);
  Header(bytes.data(), static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) {
    const CLIENTTABLEREC r = Record(static_cast<DWORD>(kFirstIp + i));
    std::memcpy(bytes.data() + 8 + kRec * i, &r, kRec);
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// ---- lookup of the last record ----

// What GetClientTableRecByIP does, directly: open, header, one read per
// record, close.
bool DirectFind(const std::string& path, DWORD ip, CLIENTTABLEREC* out) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  uint8_t h[8];
  bool found = false;
  if (::lseek(fd, 0, SEEK_SET) == 0 && ::read(fd, h, 8) == 8 && std::memcmp(h, "ACCT", 4) == 0) {
    uint32_t count;
    std::memcpy(&count, h + 4, 4);
    ::lseek(fd, 8, SEEK_SET);
    CLIENTTABLEREC rec;
    for (uint32_t i = 0; i < count; ++i) {
      std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
      if (::read(fd, &rec, kRec) != static_cast<ssize_t>(kRec)) break;
      DWORD stored;
      std::memcpy(&stored, reinterpret_cast<const uint8_t*>(&rec) + kIpOffset, 4);
      if (stored == ip) {
        std::memcpy(out, &rec, kRec);
        found = true;
        break;
      }
    }
  }
  ::close(fd);
  return found;
}

void BM_GetByIP_Last(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  MakeTable(Root().Table(), n);
  const DWORD last = static_cast<DWORD>(kFirstIp + n - 1);
  CLIENTTABLEREC out;
  for (auto _ : state) {
    if (!GetClientTableRecByIP(last, &out)) state.SkipWithError("not found");
    benchmark::DoNotOptimize(out);
  }
}
void BM_Baseline_GetLast(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  MakeTable(Root().Table(), n);
  const DWORD last = static_cast<DWORD>(kFirstIp + n - 1);
  CLIENTTABLEREC out;
  for (auto _ : state) {
    if (!DirectFind(Root().Table(), last, &out)) state.SkipWithError("not found");
    benchmark::DoNotOptimize(out);
  }
}

// ---- append ----

// Every kAppendsPerTable appends the table goes back to its starting size
// (outside the timing), so that each append scans about the same length.
constexpr int kAppendsPerTable = 50;

// What an append by AddClientTableRecByIP does, directly: existence test,
// open, header, scan to the end of the file, write the record at the end,
// rewrite the header, close.
bool DirectAppend(const std::string& path, const CLIENTTABLEREC& rec) {
  if (::access(path.c_str(), F_OK) != 0) return false;
  const int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  uint8_t h[8];
  bool ok = ::lseek(fd, 0, SEEK_SET) == 0 && ::read(fd, h, 8) == 8;
  CLIENTTABLEREC scan;
  ::lseek(fd, 8, SEEK_SET);
  while (ok) {
    std::memset(static_cast<void*>(&scan), 0, sizeof(scan));
    const ssize_t got = ::read(fd, &scan, kRec);
    if (got == 0) break;
    if (got != static_cast<ssize_t>(kRec) || scan.caInfo.dwIPAddress == rec.caInfo.dwIPAddress) {
      ok = false;
    }
  }
  if (ok) {
    uint32_t count;
    std::memcpy(&count, h + 4, 4);
    Header(h, count + 1);
    ok = ::lseek(fd, 0, SEEK_END) >= 0 && ::write(fd, &rec, kRec) == static_cast<ssize_t>(kRec) &&
         ::lseek(fd, 0, SEEK_SET) == 0 && ::write(fd, h, 8) == 8;
  }
  ::close(fd);
  return ok;
}

template <bool kDirect>
void AppendBench(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  MakeTable(Root().Table(), n);
  DWORD next = static_cast<DWORD>(kFirstIp + n);
  int sinceReset = 0;
  for (auto _ : state) {
    if (sinceReset == kAppendsPerTable) {
      state.PauseTiming();
      MakeTable(Root().Table(), n);
      next = static_cast<DWORD>(kFirstIp + n);
      sinceReset = 0;
      state.ResumeTiming();
    }
    const CLIENTTABLEREC rec = Record(next++);
    const bool ok = kDirect ? DirectAppend(Root().Table(), rec)
                            : AddClientTableRecByIP(rec.caInfo.dwIPAddress, &rec);
    if (!ok) state.SkipWithError("append failed");
    ++sinceReset;
  }
}
void BM_AddByIP_Append(benchmark::State& state) { AppendBench<false>(state); }
void BM_Baseline_Append(benchmark::State& state) { AppendBench<true>(state); }

// ---- delete ----

// The rewrite done directly: copy every record but the one with `ip` into
// the temporary file, correct its header, (optionally flush,) rename.
bool DirectDelete(const std::string& table, const std::string& temp, DWORD ip, bool flush) {
  const int in = ::open(table.c_str(), O_RDONLY);
  if (in < 0) return false;
  uint8_t h[8];
  if (::read(in, h, 8) != 8) {
    ::close(in);
    return false;
  }
  if (::access(temp.c_str(), F_OK) == 0) ::unlink(temp.c_str());
  const int out = ::open(temp.c_str(), O_RDWR | O_CREAT, 0600);
  uint32_t count;
  std::memcpy(&count, h + 4, 4);
  bool ok = out >= 0 && ::write(out, h, 8) == 8;
  uint32_t kept = 0;
  CLIENTTABLEREC rec;
  for (uint32_t i = 0; ok && i < count; ++i) {
    ok = ::read(in, &rec, kRec) == static_cast<ssize_t>(kRec);
    if (ok && rec.caInfo.dwIPAddress != ip) {
      ok = ::write(out, &rec, kRec) == static_cast<ssize_t>(kRec);
      ++kept;
    }
  }
  Header(h, kept);
  ok = ok && ::lseek(out, 0, SEEK_SET) == 0 && ::write(out, h, 8) == 8;
  if (ok && flush) ok = ::fsync(out) == 0;
  if (out >= 0) ::close(out);
  ::close(in);
  return ok && ::rename(temp.c_str(), table.c_str()) == 0;
}

enum class DeleteWay { kLibrary, kDirect, kDirectFlushed };

template <DeleteWay kWay>
void DeleteBench(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  MakeTable(Root().Table(), n);
  const DWORD victim = static_cast<DWORD>(kFirstIp + n / 2);
  const CLIENTTABLEREC back = Record(victim);
  for (auto _ : state) {
    bool ok = false;
    switch (kWay) {
      case DeleteWay::kLibrary:
        ok = DeleteClientTableRecByIP(victim);
        break;
      case DeleteWay::kDirect:
        ok = DirectDelete(Root().Table(), Root().Temp(), victim, false);
        break;
      case DeleteWay::kDirectFlushed:
        ok = DirectDelete(Root().Table(), Root().Temp(), victim, true);
        break;
    }
    if (!ok) state.SkipWithError("delete failed");
    // The record goes back at the end, outside the timing: the table stays
    // at n records.
    state.PauseTiming();
    DirectAppend(Root().Table(), back);
    state.ResumeTiming();
  }
}
void BM_DeleteByIP(benchmark::State& state) { DeleteBench<DeleteWay::kLibrary>(state); }
void BM_Baseline_Delete(benchmark::State& state) { DeleteBench<DeleteWay::kDirect>(state); }
void BM_Baseline_DeleteFlushed(benchmark::State& state) {
  DeleteBench<DeleteWay::kDirectFlushed>(state);
}

BENCHMARK(BM_Baseline_GetLast)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetByIP_Last)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Baseline_Append)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddByIP_Append)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Baseline_Delete)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_DeleteFlushed)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteByIP)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
