// The one state of the test modules, in the test executable.
#include "tests/health/health_test_state.h"

extern "C" ROSTER_EXPORT HealthTestState* HealthTestStateOf() {
  static HealthTestState state{};
  return &state;
}
