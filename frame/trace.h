// Trace points: one call of the trace log library each, with the level, the
// module name, the function, the source file tag, the line and the message.
#ifndef ROSTER_FRAME_TRACE_H_
#define ROSTER_FRAME_TRACE_H_

#include "roster/wintypes.h"

namespace roster {

extern const char* const g_pszModuleName;  // "roster.dll"

inline constexpr int kTraceError = 1;
inline constexpr int kTraceInfo = 2;
inline constexpr int kTraceDetail = 8;

// Source file tags.
inline constexpr const char* kFileRoster = "roster";
inline constexpr const char* kFileCafun = "cafun";
inline constexpr const char* kFileCaguid = "caguid";
inline constexpr const char* kFileLinkList = "LinkList";
inline constexpr const char* kFileSrvEvtLg = "common/srvevtlg";

// A fixed text (a literal holding no conversion) goes in as the format.
void TraceFixed(int level, const char* function, const char* file, int line, const char* text);
// A text put together at run time goes in only as the argument of "%s".
void TraceText(int level, const char* function, const char* file, int line, const char* text);
// A UTF-16 value taken from a record.
void TraceWide(int level, const char* function, const char* file, int line, const WCHAR* text);
// A format and its values, formatted by the trace log library (merge detail lines).
template <class... Args>
void TraceFormat(int level, const char* function, const char* file, int line, const char* format,
                 Args... args);

}  // namespace roster

#include "outside/tracelog.h"

namespace roster {
template <class... Args>
void TraceFormat(int level, const char* function, const char* file, int line, const char* format,
                 Args... args) {
  WriteTraceA(level, g_pszModuleName, function, file, line, format, args...);
}
}  // namespace roster

#endif  // ROSTER_FRAME_TRACE_H_
