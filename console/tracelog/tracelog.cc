// The trace log library: WriteTraceA and WriteTraceW append one line per call
// to the configured trace file. Configuration and line layout: README.md.
#include "outside/tracelog.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "console/tracelog/last_failure.h"
#include "console/tracelog/trace_config.h"
#include "console/tracelog/trace_file.h"
#include "console/tracelog/trace_line.h"
#include "platform/port.h"

namespace tracelog {

namespace {

constexpr std::string_view kNull = "(null)";

std::string_view OrNull(const char* text) { return text != nullptr ? text : kNull; }

// Tracing sits between a failing call and the caller's GetLastError: it
// must leave both error values as it found them.
class PreservedErrors {
 public:
  PreservedErrors() : lastError_(port::GetLastError()), errno_(errno) {}
  ~PreservedErrors() {
    port::SetLastError(lastError_);
    errno = errno_;
  }
  PreservedErrors(const PreservedErrors&) = delete;
  PreservedErrors& operator=(const PreservedErrors&) = delete;

 private:
  DWORD lastError_;
  int errno_;
};

// Room for a whole line's worth of message plus one byte, so that a cut
// made by the formatter always lies past the point where the line is cut.
struct Message {
  char text[kMaxLineBytes + 1];
  size_t length = 0;
  bool cut = false;
};

void FormatInto(Message* msg, const char* format, va_list args) {
  int n = port::FormatV(msg->text, sizeof msg->text, format, args);
  if (n < 0) {
    // A malformed format is shown as it stands rather than lost.
    std::string_view raw(format);
    msg->cut = raw.size() >= sizeof msg->text;
    msg->length = msg->cut ? sizeof msg->text - 1 : raw.size();
    raw.copy(msg->text, msg->length);
    return;
  }
  msg->cut = static_cast<size_t>(n) >= sizeof msg->text;
  // A cut stops before a character that does not fit whole.
  msg->length = msg->cut ? strnlen(msg->text, sizeof msg->text - 1) : static_cast<size_t>(n);
}

void FormatNarrow(Message* msg, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatInto(msg, format, args);
  va_end(args);
}

// time thread level module function file:line message
void Emit(const TraceConfig& config, int level, const char* module, const char* function,
          const char* file, int line, const Message& msg) {
  SYSTEMTIME now;
  port::GetLocalTime(&now);
  char head[96];
  int headLen = std::snprintf(head, sizeof head, "%04u-%02u-%02u %02u:%02u:%02u.%03u %ld %d ",
                              now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                              now.wMilliseconds, static_cast<long>(::gettid()), level);
  char lineNo[16];
  int lineNoLen = std::snprintf(lineNo, sizeof lineNo, ":%d ", line);

  LineBuilder out;
  out.Append(std::string_view(head, static_cast<size_t>(headLen)));
  out.AppendEscaped(OrNull(module));
  out.Append(" ");
  out.AppendEscaped(OrNull(function));
  out.Append(" ");
  out.AppendEscaped(OrNull(file));
  out.Append(std::string_view(lineNo, static_cast<size_t>(lineNoLen)));
  out.AppendEscaped(std::string_view(msg.text, msg.length));
  if (msg.cut) out.MarkCut();
  AppendLine(config, out.Finish());
}

// A level-1 line is the thread's last failure, written or not.
constexpr int kFailureLevel = 1;

void Finish(const TraceConfig& config, bool wanted, int level, const char* module,
            const char* function, const char* file, int line, const Message& msg) {
  if (level == kFailureLevel) {
    NoteFailureLine(OrNull(module), OrNull(function), std::string_view(msg.text, msg.length));
  }
  if (wanted) Emit(config, level, module, function, file, line, msg);
}

}  // namespace

}  // namespace tracelog

extern "C" {

ROSTER_EXPORT void ROSTER_CALL WriteTraceA(int level, const char* module, const char* function,
                                           const char* file, int line, const char* format, ...) {
  using namespace tracelog;
  PreservedErrors keep;
  if (level != kFailureLevel) NoteOtherLine(module);
  TraceConfig config = ReadTraceConfig();
  const bool wanted = Wanted(config, level);
  if (!wanted && level != kFailureLevel) return;
  Message msg;
  if (format == nullptr) {
    FormatNarrow(&msg, "%s", kNull.data());
  } else {
    va_list args;
    va_start(args, format);
    FormatInto(&msg, format, args);
    va_end(args);
  }
  Finish(config, wanted, level, module, function, file, line, msg);
}

ROSTER_EXPORT void ROSTER_CALL WriteTraceW(int level, const char* module, const char* function,
                                           const char* file, int line, const WCHAR* message) {
  using namespace tracelog;
  PreservedErrors keep;
  if (level != kFailureLevel) NoteOtherLine(module);
  TraceConfig config = ReadTraceConfig();
  const bool wanted = Wanted(config, level);
  if (!wanted && level != kFailureLevel) return;
  Message msg;
  if (message == nullptr) {
    FormatNarrow(&msg, "%s", kNull.data());
  } else {
    FormatNarrow(&msg, "%S", message);  // UTF-16 to UTF-8, nothing else changed
  }
  Finish(config, wanted, level, module, function, file, line, msg);
}

}  // extern "C"
