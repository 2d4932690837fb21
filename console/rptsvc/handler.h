// Inside the report service: the handler objects it gives out and the table
// of operations of an IReportHandler.
#ifndef ROSTER_CONSOLE_RPTSVC_HANDLER_H_
#define ROSTER_CONSOLE_RPTSVC_HANDLER_H_

#include "outside/health_modules.h"
#include "outside/rptsvc.h"

namespace rptsvc {

// What CreateReportObject gives out; `base` comes first, so a pointer to it
// is a pointer to the handler.
struct ReportHandler {
  IReportHandler base;
  DWORD dwType;
};

// The same for an ICloudReportHandler (type 1000).
struct CloudReportHandler {
  ICloudReportHandler base;
  DWORD dwType;
};

extern const IReportHandlerOps kReportHandlerOps;

// Result codes an operation leaves in its out-value.
inline constexpr DWORD kResultOk = 0;
inline constexpr DWORD kResultNotSupported = 50;  // ERROR_NOT_SUPPORTED
inline constexpr DWORD kResultInvalidParameter = 87;

}  // namespace rptsvc

#endif  // ROSTER_CONSOLE_RPTSVC_HANDLER_H_
