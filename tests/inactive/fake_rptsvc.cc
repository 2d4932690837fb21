// The report service of the writer's tests (fake_rptsvc.h). Built three
// times: whole, without CreateReportObject and without FreeReportObject.
#include "tests/inactive/fake_rptsvc.h"

namespace {

// Stands in for the report service and does as it is told: a test reaches g_state through
// FakeReportState, sets the failure flags, lets the writer run, then reads back the counters and
// last arguments. CreateReportObject hands out the one static handler, so nothing is allocated or
// destroyed.
fake_rptsvc::State g_state;

BOOLEAN ROSTER_CALL Refuse(IReportHandler*) { return 0; }

BOOLEAN ROSTER_CALL Add(IReportHandler*, DWORD kind, const SERVEREVENTREC* event, DWORD* out) {
  ++g_state.adds;
  g_state.lastKind = kind;
  if (event != nullptr) {
    g_state.lastEvent = *event;
    g_state.lastText = event->strMessage != nullptr ? event->strMessage : u"";
  }
  if (out != nullptr) *out = 0xABCD;
  return g_state.addFails ? 0 : 1;
}

// The entries are positional, so Add must stay third to be reached as the add operation.
const IReportHandlerOps kOps = {Refuse, Refuse, Add,    Refuse, Refuse,  Refuse, Refuse, nullptr,
                                Refuse, Refuse, Refuse, Refuse, Refuse,  Refuse, Refuse, Refuse,
                                Refuse, Refuse, Refuse, Refuse, nullptr, nullptr};
IReportHandler g_handler{&kOps};

}  // namespace

extern "C" {

ROSTER_EXPORT fake_rptsvc::State* FakeReportState() { return &g_state; }

#ifndef FAKE_WITHOUT_CREATE
ROSTER_EXPORT BOOLEAN ROSTER_CALL CreateReportObject(DWORD type, void** out) {
  ++g_state.creates;
  g_state.lastCreateType = type;
  if (g_state.createFails) return 0;
  *out = g_state.createGivesNull ? nullptr : &g_handler;
  return 1;
}
#endif

#ifndef FAKE_WITHOUT_FREE
ROSTER_EXPORT BOOLEAN ROSTER_CALL FreeReportObject(DWORD type, void* handler) {
  // A null or foreign pointer is not counted, though the answer stays the same.
  if (handler == &g_handler) ++g_state.frees;
  g_state.lastFreeType = type;
  return g_state.freeFails ? 0 : 1;
}
#endif

}  // extern "C"
