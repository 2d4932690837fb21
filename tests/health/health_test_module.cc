// A test module with every entry point that the health summary calls in
// netenum.dll, rptsvc.dll and umstat.dll; the tests copy it under each of
// those names. It answers what the test executable's state says.
#include <dlfcn.h>

#include <cstring>

#include "roster/netenum.h"
#include "tests/health/health_test_state.h"

namespace {

// Plays all three modules from one binary: each entry point reads the shared state, notes what the
// tests want to see, and answers or fails as told. Handlers, data blocks and status lists add to a
// counter when handed out and subtract when given back, so a counter of 0 means a balanced run. A
// created handler points to a table of operations, through which the caller reaches the report
// functions.
HealthTestState& State() {
  using Of = HealthTestState* (*)();
  // Looked up once per loaded copy of the module. The executable must export the name to the
  // dynamic linker; otherwise the pointer is null and the call below crashes.
  static Of of = reinterpret_cast<Of>(dlsym(RTLD_DEFAULT, "HealthTestStateOf"));
  return *of();
}

// Any type other than 1000 shares index 0 with type 100.
int Slot(DWORD type) { return type == 1000 ? 1 : 0; }

using Op = void(ROSTER_CALL*)();

BOOLEAN ROSTER_CALL Unused() { return 0; }

BOOLEAN ROSTER_CALL GetReportData(void*, DWORD* count, DWORD* error) {
  HealthTestState& s = State();
  if (s.getReportDataFails) {
    *error = 77;
    return 0;
  }
  *count = s.reportCount;
  return 1;
}

BOOLEAN ROSTER_CALL GetReportDataEx(void*, DWORD kind, DWORD reserved, void** data, DWORD* error) {
  HealthTestState& s = State();
  s.dataExKind = kind;
  s.dataExReserved = reserved;
  if (s.getReportDataExFails) {
    *error = s.reportExError;
    return 0;
  }
  // Success without data is a separate case from failure; nothing was allocated, so dataOut stays
  // as it is.
  if (s.reportDataExNull) {
    *data = nullptr;
    return 1;
  }
  // Only the first value is the count; the pattern beside it would show up if the caller read the
  // wrong one.
  auto* block = new DWORD[4]{s.reportExCount, 0xEEEEEEEE, 0, 0};
  ++s.dataOut;
  *data = block;
  return 1;
}

BOOLEAN ROSTER_CALL FreeReportData(void*, DWORD kind, DWORD, void* data) {
  HealthTestState& s = State();
  // A refused block stays counted in dataOut and so shows up as held.
  if (kind != 5 || data == nullptr) return 0;
  delete[] static_cast<DWORD*>(data);
  --s.dataOut;
  return s.releasesFail ? 0 : 1;
}

BOOLEAN ROSTER_CALL Affected(void*, DWORD* count) {
  HealthTestState& s = State();
  if (s.affectedFails) return 0;
  *count = s.affected;
  return 1;
}

// The table pointer must come first, where the caller expects it. The type is kept so that
// FreeReportObject can refuse a mismatch.
struct Handler {
  const Op* ops;
  DWORD type;
};

// The caller picks operations by position: GetReportData is at index 7, GetReportDataEx at 20 and
// FreeReportData at 21. Moving an entry would send a call to a function with another signature.
const Op kReportOps[22] = {
    reinterpret_cast<Op>(&Unused),          reinterpret_cast<Op>(&Unused),
    reinterpret_cast<Op>(&Unused),          reinterpret_cast<Op>(&Unused),
    reinterpret_cast<Op>(&Unused),          reinterpret_cast<Op>(&Unused),
    reinterpret_cast<Op>(&Unused),          reinterpret_cast<Op>(&GetReportData),
    reinterpret_cast<Op>(&Unused),          reinterpret_cast<Op>(&Unused),
    reinterpret_cast<Op>(&Unused),          reinterpret_cast<Op>(&Unused),
    reinterpret_cast<Op>(&Unused),          reinterpret_cast<Op>(&Unused),
    reinterpret_cast<Op>(&Unused),          reinterpret_cast<Op>(&Unused),
    reinterpret_cast<Op>(&Unused),          reinterpret_cast<Op>(&Unused),
    reinterpret_cast<Op>(&Unused),          reinterpret_cast<Op>(&Unused),
    reinterpret_cast<Op>(&GetReportDataEx), reinterpret_cast<Op>(&FreeReportData),
};

// Affected has to stay at index 6, the last place.
const Op kCloudOps[7] = {
    reinterpret_cast<Op>(&Unused),   reinterpret_cast<Op>(&Unused), reinterpret_cast<Op>(&Unused),
    reinterpret_cast<Op>(&Unused),   reinterpret_cast<Op>(&Unused), reinterpret_cast<Op>(&Unused),
    reinterpret_cast<Op>(&Affected),
};

void FreeList(UMSTATUSNODE* node) {
  while (node != nullptr) {
    // The link is read before its node is deleted.
    UMSTATUSNODE* next = node->pNext;
    delete node->pDetail;
    delete node;
    node = next;
  }
}

}  // namespace

extern "C" ROSTER_EXPORT BOOLEAN ROSTER_CALL GetUnprotectedMachines(UNPROTECTEDINFO* info) {
  HealthTestState& s = State();
  if (s.unprotectedFails) return 0;
  info->dwUnprotected = s.unprotected;
  return 1;
}

extern "C" ROSTER_EXPORT BOOLEAN ROSTER_CALL CreateReportObject(DWORD type, void** handler) {
  HealthTestState& s = State();
  const int slot = Slot(type);
  ++s.createCalls[slot];
  // Tested before createFails, so the null answer wins if both are set.
  if (s.createGivesNull[slot]) {
    *handler = nullptr;
    return 1;
  }
  if (s.createFails[slot]) return 0;
  *handler = new Handler{slot == 1 ? kCloudOps : kReportOps, type};
  ++s.handlersOut;
  return 1;
}

extern "C" ROSTER_EXPORT BOOLEAN ROSTER_CALL FreeReportObject(DWORD type, void* handler) {
  HealthTestState& s = State();
  // Counted before the checks, so refused attempts are included.
  ++s.freeCalls[Slot(type)];
  auto* h = static_cast<Handler*>(handler);
  if (h == nullptr || h->type != type) return 0;
  delete h;
  --s.handlersOut;
  return s.releasesFail ? 0 : 1;
}

extern "C" ROSTER_EXPORT BOOLEAN ROSTER_CALL ReadStatusInfo(const WCHAR* path,
                                                            UMSTATUSNODE** list) {
  HealthTestState& s = State();
  // Keeps at most 511 characters and the terminator; a longer path is cut.
  size_t n = 0;
  while (path[n] != 0 && n + 1 < sizeof s.statusPath / sizeof(WCHAR)) ++n;
  std::memcpy(s.statusPath, path, n * sizeof(WCHAR));
  s.statusPath[n] = 0;
  *list = nullptr;
  if (s.readStatusFails) return 0;
  UMSTATUSNODE* last = nullptr;
  // nodeCount must not exceed the 4 entries of nodes. Appending at the tail keeps their order,
  // which decides the entry that a search meets first.
  for (int i = 0; i < s.nodeCount; ++i) {
    auto* node = new UMSTATUSNODE{};
    node->dwPlatform = s.nodes[i].kind;
    if (!s.nodes[i].noDetail) {
      node->pDetail = new UMSTATUSDETAIL{};
      node->pDetail->stVirusDbDate = s.nodes[i].date;
    }
    if (last == nullptr) {
      *list = node;
    } else {
      last->pNext = node;
    }
    last = node;
  }
  // An empty list is null and has nothing to give back, so it is not counted.
  if (*list != nullptr) ++s.listsOut;
  return 1;
}

extern "C" ROSTER_EXPORT BOOLEAN ROSTER_CALL FreeStatusInfo(UMSTATUSNODE** list) {
  HealthTestState& s = State();
  if (list == nullptr || *list == nullptr) return 0;
  FreeList(*list);
  *list = nullptr;
  --s.listsOut;
  return s.releasesFail ? 0 : 1;
}
