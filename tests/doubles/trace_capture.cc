/*
 * Collects trace calls in one process-wide list that tests read back. The two exported functions
 * build a TraceLine and pass it to Add, which stores it and then runs the hook if one is set.
 * Queries copy the list under the lock and filter the copy, so tracing can go on meanwhile.
 */
#include "tests/doubles/trace_capture.h"

#include <cstdarg>
#include <mutex>

#include "outside/tracelog.h"
#include "platform/port.h"
#include "tests/util/testutil.h"

namespace roster_test {
namespace {

// Guards both the list and the hook. It is not recursive, so nothing may trace while holding it.
std::mutex g_mutex;
// A static inside the function is built on first use, so a trace during static initialization
// finds it ready. Callers hold g_mutex.
std::vector<TraceLine>& Store() {
  static std::vector<TraceLine> lines;
  return lines;
}

std::function<void(const TraceLine&)>& Hook() {
  static std::function<void(const TraceLine&)> hook;
  return hook;
}

void Add(TraceLine line) {
  std::function<void(const TraceLine&)> hook;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    Store().push_back(line);
    // The copy lets the hook run after the unlock; a hook replaced meanwhile can therefore still
    // run for this line.
    hook = Hook();
  }
  // A hook that traces re-enters Add and is run again, so it must end its own recursion.
  if (hook) hook(line);
}

}  // namespace

void Traces::OnLine(std::function<void(const TraceLine&)> hook) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Hook() = std::move(hook);
}

void Traces::Clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  Store().clear();
}

std::vector<TraceLine> Traces::All() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Store();
}

std::vector<std::string> Traces::Texts(int level) {
  std::vector<std::string> out;
  for (const TraceLine& l : All()) {
    // Level 0 means no filter, so lines traced at level 0 cannot be asked for alone.
    if (level == 0 || l.level == level) out.push_back(l.text);
  }
  return out;
}

std::vector<std::string> Traces::Lines() {
  std::vector<std::string> out;
  for (const TraceLine& l : All()) out.push_back(std::to_string(l.level) + ":" + l.text);
  return out;
}

bool Traces::Contains(int level, const std::string& text) {
  for (const TraceLine& l : All()) {
    if (l.level == level && l.text == text) return true;
  }
  return false;
}

}  // namespace roster_test

extern "C" ROSTER_EXPORT void ROSTER_CALL WriteTraceA(int level, const char* module,
                                                      const char* function, const char* file,
                                                      int line, const char* format, ...) {
  char text[8192];
  va_list args;
  va_start(args, format);
  port::FormatV(text, sizeof(text), format ? format : "", args);
  va_end(args);
  // A std::string cannot be built from a null pointer, hence the empty strings.
  roster_test::Add(
      {level, module ? module : "", function ? function : "", file ? file : "", line, text, false});
}

// The message is finished text and not a format, so no formatting step is applied here.
extern "C" ROSTER_EXPORT void ROSTER_CALL WriteTraceW(int level, const char* module,
                                                      const char* function, const char* file,
                                                      int line, const WCHAR* message) {
  roster_test::Add({level, module ? module : "", function ? function : "", file ? file : "", line,
                    roster_test::Utf8(message), true});
}
