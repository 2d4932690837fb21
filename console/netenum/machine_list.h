// The list of machines found on the network that the console does not
// manage (README.md), counted.
#ifndef ROSTER_CONSOLE_NETENUM_MACHINE_LIST_H_
#define ROSTER_CONSOLE_NETENUM_MACHINE_LIST_H_

#include <string_view>

#include "roster/netenum.h"

namespace netenum {

inline constexpr DWORD kErrorInvalidData = 13;
inline constexpr size_t kMaxListBytes = 4 * 1024 * 1024;

// False for a malformed list; `info` is then left alone.
bool CountMachineList(std::string_view content, UNPROTECTEDINFO* info);

}  // namespace netenum

#endif  // ROSTER_CONSOLE_NETENUM_MACHINE_LIST_H_
