// The one table of the database's error values and their texts.
#ifndef ROSTER_CONSOLE_CLIENTDB_ERROR_TEXT_H_
#define ROSTER_CONSOLE_CLIENTDB_ERROR_TEXT_H_

#include "roster/clientdb_errors.h"

namespace clientdb {

// The text of `error`; never null.
const char* ErrorText(DWORD error);

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_ERROR_TEXT_H_
