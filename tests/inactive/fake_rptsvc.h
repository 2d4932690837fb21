// A report service for the server event log writer's tests: told how to
// fail, it counts what it was asked. The test keeps it loaded (loads are
// counted), so its state outlives the writer's own load and unload.
#ifndef ROSTER_TESTS_INACTIVE_FAKE_RPTSVC_H_
#define ROSTER_TESTS_INACTIVE_FAKE_RPTSVC_H_

#include <cstdint>
#include <string>

#include "outside/rptsvc.h"

namespace fake_rptsvc {

struct State {
  bool createFails = false;
  bool createGivesNull = false;
  bool addFails = false;
  bool freeFails = false;
  int creates = 0;
  int adds = 0;
  int frees = 0;  // handlers given back, whatever FreeReportObject answered
  DWORD lastKind = 0;
  DWORD lastCreateType = 0;
  DWORD lastFreeType = 0;
  SERVEREVENTREC lastEvent{};
  std::u16string lastText;
};

using PFNFAKESTATE = State* (*)();
inline constexpr const char* kStateName = "FakeReportState";

}  // namespace fake_rptsvc

#endif  // ROSTER_TESTS_INACTIVE_FAKE_RPTSVC_H_
