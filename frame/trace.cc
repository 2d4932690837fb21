/*
 * Forwards trace messages to the trace log library, adding the one module name that all of them
 * share.
 */
#include "frame/trace.h"

#include "outside/tracelog.h"

namespace roster {

const char* const g_pszModuleName = "roster.dll";

void TraceFixed(int level, const char* function, const char* file, int line, const char* text) {
  WriteTraceA(level, g_pszModuleName, function, file, line, text);
}

void TraceText(int level, const char* function, const char* file, int line, const char* text) {
  // Behind "%s" a percent sign in the text, as in "50% done", is printed and not taken for a
  // conversion.
  WriteTraceA(level, g_pszModuleName, function, file, line, "%s", text);
}

void TraceWide(int level, const char* function, const char* file, int line, const WCHAR* text) {
  WriteTraceW(level, g_pszModuleName, function, file, line, text);
}

}  // namespace roster
