// The calling thread's last failure (roster/last_failure.h): the last
// level-1 line, and the database error noted since the line before it.
#ifndef ROSTER_CONSOLE_TRACELOG_LAST_FAILURE_H_
#define ROSTER_CONSOLE_TRACELOG_LAST_FAILURE_H_

#include <string_view>

namespace tracelog {

// A level-1 line ends a failed call: it becomes the thread's last failure,
// with the database error noted since the previous level-1 line, if any.
void NoteFailureLine(std::string_view module, std::string_view function, std::string_view message);

// Any other line: a database error noted before a line of another module
// that is not a failure was an answer its caller took in its stride (no
// such client, say), and belongs to no failure.
void NoteOtherLine(const char* module);

}  // namespace tracelog

#endif  // ROSTER_CONSOLE_TRACELOG_LAST_FAILURE_H_
