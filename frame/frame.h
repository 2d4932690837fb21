// The frame that every exported function shares: zeroed message buffer,
// the entry trace, argument checks with the function's own message, one
// level-1 line naming the failed step, release of what the call holds (by
// RAII, in reverse order, before the exit trace) and the exit trace. No
// exception leaves it.
//
//   extern "C" BOOLEAN ROSTER_CALL GetThing(Thing* out) {
//     return RunExport(Frame("GetThing"), [&](Call& call) {
//       if (!out) return call.RefuseNull();
//       ...
//       return call.Done();
//     });
//   }
#ifndef ROSTER_FRAME_FRAME_H_
#define ROSTER_FRAME_FRAME_H_

#include <cstring>
#include <new>
#include <source_location>

#include "frame/frame_table.h"
#include "frame/trace.h"
#include "platform/port.h"

namespace roster {

// clang 14 with libstdc++ 12 (the fuzz build) has no std::source_location;
// the frame only needs the caller's line.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
struct SourceLocation {
  static constexpr SourceLocation current(unsigned line = __builtin_LINE()) {
    return SourceLocation{line};
  }
  constexpr unsigned line() const { return line_; }
  unsigned line_ = 0;
};
#endif

// Traced at level 1 when something thrown below an exported function reaches
// its frame; the function then returns 0.
inline constexpr const char* kOutOfMemoryText = "Out of memory. so returning FALSE...";
inline constexpr const char* kExceptionText = "Exception generated. so returning FALSE...";

// What a body hands back: the result and whether the frame traces the exit
// line (some paths end on a message of their own, some fail after "Exit").
struct Outcome {
  int value;
  bool traceExit;
  int exitLine;  // the source line of the return that asks for the exit line
};

// A trace text with the source line of the call site.
struct Here {
  const char* text;
  SourceLocation where;
  Here(const char* t, SourceLocation w = SourceLocation::current())  // NOLINT
      : text(t), where(w) {}
};

class Call {
 public:
  Call(const FrameSpec& spec, int frameLine) : spec_(spec), frameLine_(frameLine) {}
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // ---- trace lines ----
  void Trace(int level, Here text) const {
    TraceFixed(level, spec_.traceName, spec_.file, Line(text), text.text);
  }
  void Info(Here text) const { Trace(kTraceInfo, text); }
  void Error(Here text) const { Trace(kTraceError, text); }
  // A level-`level` line built from `format` and values in the message buffer.
  template <class... Args>
  void TraceF(int level, Here format, Args... args) {
    Format(format.text, args...);
    TraceText(level, spec_.traceName, spec_.file, Line(format), message_);
  }
  // The same, traced with another function name (the call that failed).
  template <class... Args>
  void TraceFAs(const char* function, int level, Here format, Args... args) {
    Format(format.text, args...);
    TraceText(level, function, spec_.file, Line(format), message_);
  }
  // The same for a message that embeds a path or another text: formatted
  // into a 4096-byte buffer of its own, whatever the function's buffer.
  template <class... Args>
  void TraceWithText(int level, Here format, Args... args) const {
    char text[kTextMessageBytes] = {};
    port::StringCchPrintfA(text, sizeof text, format.text, args...);
    TraceText(level, spec_.traceName, spec_.file, Line(format), text);
  }
  // A level-`level` line with the last system error code behind the text.
  void TraceSys(int level, Here format) { TraceF(level, format, port::GetLastError()); }
  void TraceWideText(int level, const WCHAR* text,
                     SourceLocation w = SourceLocation::current()) const {
    TraceWide(level, spec_.traceName, spec_.file, static_cast<int>(w.line()), text);
  }
  // A format and its values handed to the trace log library unformatted.
  template <class... Args>
  void Detail(Here format, Args... args) const {
    TraceFormat(kTraceDetail, spec_.traceName, spec_.file, Line(format), format.text, args...);
  }

  // ---- outcomes ----
  Outcome Done(SourceLocation w = SourceLocation::current()) const { return {1, true, Line(w)}; }
  Outcome DoneQuiet() const { return {1, false, 0}; }
  Outcome Result(int value, bool traceExit, SourceLocation w = SourceLocation::current()) const {
    return {value, traceExit, Line(w)};
  }
  // The step's line has been traced already.
  Outcome Failed() const { return {0, false, 0}; }
  Outcome FailedWithExit(SourceLocation w = SourceLocation::current()) const {
    return {0, true, Line(w)};
  }
  // Argument refused: the function's own null-argument message and level.
  Outcome RefuseNull(SourceLocation w = SourceLocation::current()) const {
    TraceFixed(spec_.nullLevel, spec_.traceName, spec_.file, static_cast<int>(w.line()),
               spec_.nullText);
    return Failed();
  }
  Outcome Fail(Here text) const {
    Error(text);
    return Failed();
  }
  // Level 1 with the last system error code: "open failed(%u)".
  Outcome FailSys(Here format) {
    TraceSys(kTraceError, format);
    return Failed();
  }
  // Level 1 with a database error value: "... Error = (%lu)".
  Outcome FailDb(Here format, DWORD error) {
    TraceF(kTraceError, format, error);
    return Failed();
  }

  void Entry() const {
    TraceFixed(kTraceInfo, spec_.traceName, spec_.file, frameLine_, spec_.entry);
  }
  // At the line of the return that ended the body, else the frame's own.
  void Exit(int line = 0) const {
    TraceFixed(kTraceInfo, spec_.traceName, spec_.file, line > 0 ? line : frameLine_, spec_.exit);
  }

 private:
  static int Line(const Here& h) { return static_cast<int>(h.where.line()); }
  static int Line(const SourceLocation& w) { return static_cast<int>(w.line()); }
  template <class... Args>
  void Format(const char* format, Args... args) {
    std::memset(message_, 0, sizeof(message_));
    port::StringCchPrintfA(message_, spec_.msgBytes, format, args...);
  }

  const FrameSpec& spec_;
  const int frameLine_;
  char message_[kMaxMessageBytes] = {};
};

// Runs an exported function's body inside the frame. The body's locals are
// released before the exit line is traced.
template <class Body>
BOOLEAN RunExport(const FrameSpec& spec, Body&& body,
                  SourceLocation w = SourceLocation::current()) noexcept {
  const int line = static_cast<int>(w.line());
  try {
    Call call(spec, line);
    call.Entry();
    Outcome outcome = body(call);
    if (outcome.traceExit) call.Exit(outcome.exitLine);
    return outcome.value != 0 ? 1 : 0;
  } catch (const std::bad_alloc&) {
    TraceFixed(kTraceError, spec.traceName, spec.file, line, kOutOfMemoryText);
  } catch (...) {
    TraceFixed(kTraceError, spec.traceName, spec.file, line, kExceptionText);
  }
  return 0;
}

// An internal routine: the same frame, its own result value, and exceptions
// left to the exported function that called it.
template <class Body>
int RunInternal(const FrameSpec& spec, Body&& body, SourceLocation w = SourceLocation::current()) {
  Call call(spec, static_cast<int>(w.line()));
  call.Entry();
  Outcome outcome = body(call);
  if (outcome.traceExit) call.Exit(outcome.exitLine);
  return outcome.value;
}

}  // namespace roster

#endif  // ROSTER_FRAME_FRAME_H_
