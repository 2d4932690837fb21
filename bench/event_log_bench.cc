// One server event as the inactive-client removal writes it, piece by piece,
// against baselines in the same run: WriteToServerEventLog (rptsvc.dll
// loaded, the entry appended, the module unloaded) against the same line
// appended with the same guarantees by direct system calls, and
// GetResourceStringByID (evtmsg.dll loaded as data) against reading the
// file directly. The process has the libraries that libroster.so loads, as
// a caller of RemoveInactiveClients has. Reading the newest three entries of
// a 60 MiB log (rosterctl events -n 3) against the same tail read and
// decoded by direct system calls.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "console/rptsvc/event_line.h"
#include "console/rptsvc/rptsvc.h"
#include "inactive/event_text.h"
#include "inactive/srvevtlg.h"
#include "bench/bench_root.h"
#include "outside/clientdb.h"
#include "platform/port.h"

namespace {

constexpr const char* kLine =
    "2026-12-24T15:10:49Z\t1\tClient \xe2\x80\x98pc-7\xe2\x80\x99 is inactive for 12 days and has "
    "been removed.\n";

// One console root for the run, under $TMPDIR (default /tmp), with our
// rptsvc.dll and evtmsg.dll; removed at exit.
class Console {
 public:
  static Console& Get() {
    static Console console;
    return console;
  }
  const std::string& root() const { return root_.path(); }
  std::u16string Wide(const char* name) const {
    const std::string path = root_.path() + name;
    return std::u16string(path.begin(), path.end());
  }

 private:
  Console() {
    // The database library is loaded and opened, as in a caller of the
    // removal.
    DWORD count = 0;
    DWORD error = 0;
    DBGetClientRecordCount(&count, &error);
  }
  BenchRoot root_{"roster-event-bench", BenchRoot::Modules::kEventLog};
};

void BM_AppendAlone(benchmark::State& state) {
  const std::string path = Console::Get().root() + "baseline.log";
  const size_t size = std::char_traits<char>::length(kLine);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 ||
        ::write(fd, kLine, size) != static_cast<ssize_t>(size) || ::fdatasync(fd) != 0) {
      state.SkipWithError("append failed");
    }
    ::close(fd);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_WriteToServerEventLog(benchmark::State& state) {
  Console::Get();
  const SERVEREVENTREC event{1798125049, kEventTypeInactiveClient,
                             u"Client ‘pc-7’ is inactive for 12 days and has been removed."};
  for (auto _ : state) {
    if (!roster::WriteToServerEventLog(&event)) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations());
}

// The report service's append alone: the module held loaded, one handler
// made, the event added and the handler given back per entry.
void BM_AddReportDataValues(benchmark::State& state) {
  const std::u16string path = Console::Get().Wide("rptsvc.dll");
  port::HMODULE module = port::LoadLibraryExW(path.c_str(), nullptr, 0);
  auto create = reinterpret_cast<PFNCREATEREPORTOBJECT>(
      port::GetProcAddress(module, kCreateReportObjectName));
  auto release =
      reinterpret_cast<PFNFREEREPORTOBJECT>(port::GetProcAddress(module, kFreeReportObjectName));
  if (create == nullptr || release == nullptr) {
    state.SkipWithError("no report service");
    return;
  }
  const SERVEREVENTREC event{1798125049, kEventTypeInactiveClient,
                             u"Client ‘pc-7’ is inactive for 12 days and has been removed."};
  for (auto _ : state) {
    void* object = nullptr;
    DWORD result = 0;
    if (!create(kReportObjectHandler, &object)) state.SkipWithError("no handler");
    auto* handler = static_cast<IReportHandler*>(object);
    if (!handler->ops->AddReportDataValues(handler, kReportDataServerEvent, &event, &result)) {
      state.SkipWithError("append failed");
    }
    release(kReportObjectHandler, object);
  }
  port::FreeLibrary(module);
  state.SetItemsProcessed(state.iterations());
}

// The module's load and unload on their own, through the platform layer and
// directly.
void BM_ReportServiceLoadFree(benchmark::State& state) {
  const std::u16string path = Console::Get().Wide("rptsvc.dll");
  for (auto _ : state) {
    port::HMODULE module = port::LoadLibraryExW(path.c_str(), nullptr, 0);
    if (module == nullptr || !port::FreeLibrary(module)) state.SkipWithError("load failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ReportServiceDlopenAlone(benchmark::State& state) {
  const std::string path = Console::Get().root() + "rptsvc.dll";
  for (auto _ : state) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr || ::dlclose(handle) != 0) state.SkipWithError("dlopen failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ReadStringFileAlone(benchmark::State& state) {
  const std::string path = Console::Get().root() + "evtmsg.dll";
  char data[4096];
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::read(fd, data, sizeof data) <= 0) state.SkipWithError("read failed");
    ::close(fd);
    benchmark::DoNotOptimize(data);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_GetResourceStringByID(benchmark::State& state) {
  Console::Get();
  WCHAR text[roster::kEventTextCch];
  for (auto _ : state) {
    DWORD capacity = roster::kEventTextCch;
    DWORD error = 0;
    if (!roster::GetResourceStringByID(roster::kInactiveClientMessageID, text, &capacity, &error)) {
      state.SkipWithError("load failed");
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Makes the root's log 60 MiB of entries (below the rotation size), once.
void MakeLargeLog() {
  const std::string path = Console::Get().root() + "serverevents.log";
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) > (size_t{60} << 20) && !ec) return;
  std::string block;
  while (block.size() < (1 << 20)) block += kLine;
  FILE* out = std::fopen(path.c_str(), "ab");
  for (int k = 0; out != nullptr && k < 61; ++k) std::fwrite(block.data(), 1, block.size(), out);
  if (out != nullptr) std::fclose(out);
}

BOOLEAN ROSTER_CALL TakeThree(uintptr_t context, const SERVEREVENTREC* event) {
  auto* count = reinterpret_cast<int*>(context);
  benchmark::DoNotOptimize(event->strMessage);
  return ++*count < 3 ? 1 : 0;
}

void BM_ReadNewestThree(benchmark::State& state) {
  MakeLargeLog();
  const std::u16string path = Console::Get().Wide("rptsvc.dll");
  port::HMODULE module = port::LoadLibraryExW(path.c_str(), nullptr, 0);
  auto read = reinterpret_cast<PFNREADSERVEREVENTLOG>(
      port::GetProcAddress(module, kReadServerEventLogNewestFirstName));
  if (read == nullptr) {
    state.SkipWithError("no reader");
    return;
  }
  for (auto _ : state) {
    int count = 0;
    if (!read(TakeThree, reinterpret_cast<uintptr_t>(&count), nullptr) || count != 3) {
      state.SkipWithError("read failed");
    }
  }
  port::FreeLibrary(module);
  state.SetItemsProcessed(state.iterations());
}

// The same by hand: the last 64 KiB read under a shared lock, the last
// three lines decoded.
void BM_TailThreeAlone(benchmark::State& state) {
  MakeLargeLog();
  const std::string path = Console::Get().root() + "serverevents.log";
  std::string block(65536, '\0');
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st;
    if (fd < 0 || ::flock(fd, LOCK_SH) != 0 || ::fstat(fd, &st) != 0) {
      state.SkipWithError("open failed");
    }
    ::flock(fd, LOCK_UN);
    const off_t at = st.st_size > 65536 ? st.st_size - 65536 : 0;
    const ssize_t n = ::pread(fd, block.data(), block.size(), at);
    ::close(fd);
    std::string_view rest(block.data(), n > 0 ? static_cast<size_t>(n) : 0);
    rest.remove_suffix(rest.size() - rest.rfind('\n'));
    int count = 0;
    while (count < 3) {
      const size_t nl = rest.rfind('\n');
      std::optional<rptsvc::EventEntry> entry = rptsvc::DecodeEntry(rest.substr(nl + 1));
      benchmark::DoNotOptimize(entry);
      ++count;
      rest.remove_suffix(rest.size() - nl);
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_AppendAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddReportDataValues)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteToServerEventLog)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReportServiceDlopenAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReportServiceLoadFree)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadStringFileAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetResourceStringByID)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TailThreeAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadNewestThree)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
