// The library's way to the console's server event log: one event handed to
// the report service, and a message text loaded from the event message
// module. Each call loads its module from the console root and unloads it
// before it returns.
#ifndef ROSTER_INACTIVE_SRVEVTLG_H_
#define ROSTER_INACTIVE_SRVEVTLG_H_

#include "outside/rptsvc.h"
#include "roster/wintypes.h"

namespace roster {

// 1 when the report service took the event and its handler was given back.
BOOLEAN WriteToServerEventLog(const SERVEREVENTREC* pEvent);

// Loads message `uID` into pwszBuffer, whose capacity in characters
// *pcchBuffer gives; on success *pcchBuffer receives the characters loaded
// (terminator not counted). On failure the buffer is the caller's to fill,
// and the system error code goes to *pdwError when pdwError is not null.
BOOLEAN GetResourceStringByID(UINT uID, WCHAR* pwszBuffer, DWORD* pcchBuffer, DWORD* pdwError);

}  // namespace roster

#endif  // ROSTER_INACTIVE_SRVEVTLG_H_
