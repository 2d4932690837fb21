// A capturing double of the trace log library: linked into a test
// executable, its WriteTraceA and WriteTraceW take the place of the real
// ones for every module of the process. Tests assert levels and exact texts.
#ifndef ROSTER_TESTS_DOUBLES_TRACE_CAPTURE_H_
#define ROSTER_TESTS_DOUBLES_TRACE_CAPTURE_H_

#include <functional>
#include <string>
#include <vector>

namespace roster_test {

struct TraceLine {
  int level;
  std::string module;
  std::string function;
  std::string file;
  int line;
  std::string text;  // formatted; UTF-16 messages as UTF-8
  bool wide;
  bool operator==(const TraceLine&) const = default;
};

// Everything traced since the last Clear, in order, from every thread.
class Traces {
 public:
  static void Clear();
  static std::vector<TraceLine> All();
  // Only the texts, optionally of one level.
  static std::vector<std::string> Texts(int level = 0);
  // "level:text" per line, compact to compare in tests.
  static std::vector<std::string> Lines();
  static bool Contains(int level, const std::string& text);
  // Runs `hook` on the tracing thread after each line is stored, outside
  // the store's lock (it may call the library, which traces again); an
  // empty function removes it. Tests act between two steps of a call.
  static void OnLine(std::function<void(const TraceLine&)> hook);
};

}  // namespace roster_test

#endif  // ROSTER_TESTS_DOUBLES_TRACE_CAPTURE_H_
