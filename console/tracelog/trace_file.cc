#include "console/tracelog/trace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace tracelog {

namespace {

constexpr mode_t kTraceFileMode = 0644;

// One writer at a time inside the process; O_APPEND keeps lines of other
// processes whole.
std::mutex& WriteMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// The file is opened per line, not kept open: a trace file that is moved
// away or removed is started anew at the next line. POSIX calls, not the
// platform layer's, so that faults injected there never hit the trace.
void AppendLine(const char* path, std::string_view line) {
  std::lock_guard<std::mutex> lock(WriteMutex());
  int fd;
  do {
    fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kTraceFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace tracelog
