// What the test modules of the health summary answer, and what they saw.
// The test executable owns the one instance (HealthTestStateOf); each copy
// of the test module finds it by name at every call, so that the answers
// hold however often the library loads and unloads the module.
#ifndef ROSTER_TESTS_SUMMARY_HEALTH_TEST_STATE_H_
#define ROSTER_TESTS_SUMMARY_HEALTH_TEST_STATE_H_

#include "roster/umstat.h"
#include "roster/wintypes.h"

struct HealthTestNode {
  DWORD kind;
  SYSTEMTIME date;
  bool noDetail;
};

struct HealthTestState {
  // netenum.dll
  bool unprotectedFails;
  DWORD unprotected;
  // rptsvc.dll: index 0 for type 100, 1 for type 1000
  bool createFails[2];
  bool createGivesNull[2];
  bool getReportDataFails;
  DWORD reportCount;
  bool getReportDataExFails;
  bool reportDataExNull;
  DWORD reportExCount;
  DWORD reportExError;  // the error value a failed GetReportDataEx sets
  bool affectedFails;
  DWORD affected;
  // Every giving back (FreeReportObject, FreeReportData, FreeStatusInfo)
  // frees and then answers 0.
  bool releasesFail;
  // umstat.dll
  bool readStatusFails;
  int nodeCount;  // 0: a successful read with a null list
  HealthTestNode nodes[4];

  // What the modules saw.
  int handlersOut;  // created and not given back
  int dataOut;      // report data blocks not given back
  int listsOut;     // status lists not given back
  int createCalls[2];
  int freeCalls[2];
  DWORD dataExKind;
  DWORD dataExReserved;
  WCHAR statusPath[512];
};

extern "C" ROSTER_EXPORT HealthTestState* HealthTestStateOf();

#endif  // ROSTER_TESTS_SUMMARY_HEALTH_TEST_STATE_H_
