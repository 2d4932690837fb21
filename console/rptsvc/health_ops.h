// Inside the report service: the operations of an IReportHandler that the
// health summary calls, and the ICloudReportHandler (type 1000).
#ifndef ROSTER_CONSOLE_RPTSVC_HEALTH_OPS_H_
#define ROSTER_CONSOLE_RPTSVC_HEALTH_OPS_H_

#include "outside/health_modules.h"
#include "outside/rptsvc.h"

namespace rptsvc {

// IReportHandler, positions 7, 20 and 21.
BOOLEAN ROSTER_CALL GetReportData(IReportHandler* self, DWORD* pdwCount, DWORD* pdwError);
BOOLEAN ROSTER_CALL GetReportDataEx(IReportHandler* self, DWORD dwDataKind, DWORD dwReserved,
                                    void** ppData, DWORD* pdwError);
BOOLEAN ROSTER_CALL FreeReportData(IReportHandler* self, DWORD dwDataKind, DWORD dwReserved,
                                   void* pData);

extern const ICloudReportHandlerOps kCloudReportHandlerOps;

}  // namespace rptsvc

#endif  // ROSTER_CONSOLE_RPTSVC_HEALTH_OPS_H_
