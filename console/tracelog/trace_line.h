// One trace line, built in a fixed buffer: bounded, always one line, never
// cut inside a UTF-8 sequence or an escape.
#ifndef ROSTER_CONSOLE_TRACELOG_TRACE_LINE_H_
#define ROSTER_CONSOLE_TRACELOG_TRACE_LINE_H_

#include <cstddef>
#include <string_view>

namespace tracelog {

// The longest line written, its newline included.
inline constexpr size_t kMaxLineBytes = 8192;
// Ends a line that did not fit.
inline constexpr std::string_view kTruncatedMark = "[truncated]";

class LineBuilder {
 public:
  // Our own header fields; taken as they are.
  void Append(std::string_view text);
  // Caller's text: control characters become \n, \r, \t or \xHH so that the
  // line stays one line. Backslashes are kept as they are (paths stay
  // readable).
  void AppendEscaped(std::string_view text);
  // The text handed in was already cut before it reached us.
  void MarkCut();
  // The finished line: the mark when something was cut, then '\n'.
  std::string_view Finish();

 private:
  static constexpr size_t kMaxBody = kMaxLineBytes - 1;
  // A cut line keeps at most this much, so that the mark fits behind it.
  static constexpr size_t kCutBody = kMaxBody - kTruncatedMark.size();

  // One character or one escape: whole or not at all.
  void PutUnit(const char* unit, size_t bytes);

  char buf_[kMaxLineBytes];
  size_t len_ = 0;
  size_t safe_ = 0;  // the last unit boundary at or below kCutBody
  bool cut_ = false;
};

}  // namespace tracelog

#endif  // ROSTER_CONSOLE_TRACELOG_TRACE_LINE_H_
