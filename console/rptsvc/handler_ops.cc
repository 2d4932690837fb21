// The operations of an IReportHandler, one entry per position. Positions
// this service does not implement hold a function of the position's own
// signature that fails (stdcall on i386: the callee pops its arguments).
// The health counts (positions 7, 20, 21) are in health_ops.cc.
#include <string_view>

#include "console/rptsvc/event_line.h"
#include "console/rptsvc/event_log.h"
#include "console/rptsvc/handler.h"
#include "console/rptsvc/health_ops.h"
#include "platform/port.h"

namespace rptsvc {
namespace {

BOOLEAN ROSTER_CALL Unsupported(IReportHandler*) {
  port::SetLastError(kResultNotSupported);
  return 0;
}

// Appends a server event (data kind kReportDataServerEvent) to the log.
BOOLEAN ROSTER_CALL AddReportDataValues(IReportHandler*, DWORD dwDataKind,
                                        const SERVEREVENTREC* pEvent, DWORD* pdwResult) {
  DWORD result = kResultInvalidParameter;
  if (dwDataKind == kReportDataServerEvent && pEvent != nullptr && pEvent->strMessage != nullptr) {
    std::optional<std::string> line =
        EncodeEntry(pEvent->tTime, pEvent->dwEventType, std::u16string_view(pEvent->strMessage));
    result = line ? AppendLine(*line) : kResultInvalidParameter;
  }
  if (pdwResult != nullptr) *pdwResult = result;
  if (result != kResultOk) port::SetLastError(result);
  return result == kResultOk ? 1 : 0;
}

}  // namespace

const IReportHandlerOps kReportHandlerOps = {
    /*  0 */ .Reserved0 = Unsupported,
    /*  1 */ .Reserved1 = Unsupported,
    /*  2 */ .AddReportDataValues = AddReportDataValues,
    /*  3 */ .Reserved3 = Unsupported,
    /*  4 */ .Reserved4 = Unsupported,
    /*  5 */ .Reserved5 = Unsupported,
    /*  6 */ .Reserved6 = Unsupported,
    /*  7 */ .GetReportData = GetReportData,
    /*  8 */ .Reserved8 = Unsupported,
    /*  9 */ .Reserved9 = Unsupported,
    /* 10 */ .Reserved10 = Unsupported,
    /* 11 */ .Reserved11 = Unsupported,
    /* 12 */ .Reserved12 = Unsupported,
    /* 13 */ .Reserved13 = Unsupported,
    /* 14 */ .Reserved14 = Unsupported,
    /* 15 */ .Reserved15 = Unsupported,
    /* 16 */ .Reserved16 = Unsupported,
    /* 17 */ .Reserved17 = Unsupported,
    /* 18 */ .Reserved18 = Unsupported,
    /* 19 */ .Reserved19 = Unsupported,
    /* 20 */ .GetReportDataEx = GetReportDataEx,
    /* 21 */ .FreeReportData = FreeReportData,
};

}  // namespace rptsvc
