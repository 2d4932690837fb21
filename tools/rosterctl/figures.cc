// The dashboard's figures, read through roster's summary and health exports.
#include "tools/rosterctl/figures.h"

#include <fmt/core.h>

#include "outside/clientdb.h"
#include "platform/port.h"
#include "roster/clientdb_errors.h"
#include "roster/summary.h"
#include "tools/rosterctl/context.h"
#include "tools/rosterctl/text.h"

namespace rosterctl {
namespace {

// The disconnected list goes back to roster on every path, copied or not.
class SummaryHold {
 public:
  // Keeps only the pointer, so the summary must outlive this object and still hold its list
  // pointer when the destructor runs.
  explicit SummaryHold(CLIENTTABLESUMMARY* s) : s_(s) {}
  ~SummaryHold() { ReleaseClientTableSummary(s_); }
  // A copy would release the same list twice.
  SummaryHold(const SummaryHold&) = delete;
  SummaryHold& operator=(const SummaryHold&) = delete;

 private:
  CLIENTTABLESUMMARY* s_;
};

}  // namespace

SummaryFigures ReadDashboard(DWORD hours, size_t maxListed) {
  SummaryFigures d;
  d.hours = hours;
  d.time = port::CurrentTime();
  CLIENTTABLESUMMARY s{};
  if (!GetClientTableSummary(&s, hours)) {
    throw Failure("the dashboard summary cannot be read (see the trace log)");
  }
  {
    // Copying the nodes allocates and may throw; the hold releases the list then as well.
    SummaryHold hold(&s);
    for (const DISCONNECTEDCLIENTINFO* node = s.pDisconnectedList;
         node != nullptr && (maxListed == 0 || d.disconnected.size() < maxListed);
         node = node->pNext) {
      d.disconnected.push_back({node->dwIPAddress,
                                Utf16ToUtf8(ReadField16(node->wszComputerName, CLIENT_NAME_CCH)),
                                NarrowField(node->szClientGUID, CLIENT_GUID_CB)});
    }
  }
  d.summary = s;
  // The list was released at the end of the block above. Clearing the pointer keeps callers from
  // following it; they use d.disconnected.
  d.summary.pDisconnectedList = nullptr;

  CLIENTTABLESUMMARYEX ex{};
  DWORD error = 0;
  // There are three outcomes: figures, no matching record, which leaves d.ex empty and keeps the
  // reason, and a real error, which throws.
  if (GetClientTableSummaryEx(&ex, hours, &error)) {
    d.ex = ex;
  } else if (error == kDbErrorNoRecord) {
    // Its query of the protected clients found none: no figures to give.
    d.exError = error;
    d.exErrorText = DBGetErrorText(error);
  } else {
    throw Failure(fmt::format("the database's dashboard cannot be read (database error {}: {})",
                              error, DBGetErrorText(error)));
  }
  return d;
}

HEALTHSUMMARY ReadHealth(DWORD hours) {
  HEALTHSUMMARY h{};
  if (!GetORVHealthSummary(&h, hours)) {
    throw Failure("the health summary cannot be read (see the trace log)");
  }
  return h;
}

}  // namespace rosterctl
