// The two operations of the table family that work on the client database:
// the count of its client records and the removal of all of them. Neither
// touches roster.dat.
#include "frame/frame.h"
#include "outside/clientdb.h"
#include "roster/roster.h"

using roster::Frame;

extern "C" {

ROSTER_API GetClientTableRecordCount(DWORD* pCount) {
  using namespace roster;
  return RunExport(Frame("GetClientTableRecordCount"), [&](Call& call) {
    DWORD error = 0;
    if (pCount == nullptr) return call.RefuseNull();
    if (!DBGetClientRecordCount(pCount, &error)) {
      return call.FailDb("DBGetClientRecordCount failed. Error = (%lu)", error);
    }
    return call.Done();
  });
}

ROSTER_API ResetClientTable(void) {
  using namespace roster;
  return RunExport(Frame("ResetClientTable"), [&](Call& call) {
    DWORD error = 0;
    if (!DBDeleteAllClientRecords(&error)) {
      return call.FailDb("DBDeleteAllClientRecords failed. Error = (%lu)", error);
    }
    return call.Done();
  });
}

}  // extern "C"
