// What the health summary requires of the sibling modules it loads by name,
// beyond the report service's IReportHandler (outside/rptsvc.h): the
// network enumerator, the update status reader and the cloud report
// handler. Every entry point and handler operation uses
// the exported calling convention and returns a one-byte boolean.
#ifndef ROSTER_OUTSIDE_HEALTH_MODULES_H_
#define ROSTER_OUTSIDE_HEALTH_MODULES_H_

#include <cstddef>

#include "outside/rptsvc.h"
#include "roster/netenum.h"
#include "roster/umstat.h"
#include "roster/wintypes.h"

// Data kind of GetReportDataEx whose block starts with the count the
// health summary reads.
inline constexpr DWORD kReportDataKindHealth = 5;

// Type 1000 of CreateReportObject: an ICloudReportHandler, COM-style like
// the IReportHandler, of which the health summary calls the seventh
// operation.
inline constexpr DWORD kReportObjectCloudHandler = 1000;

struct ICloudReportHandler;
using PFNCLOUDRESERVED = BOOLEAN(ROSTER_CALL*)(ICloudReportHandler* self);
struct ICloudReportHandlerOps {
  PFNCLOUDRESERVED Reserved0;
  PFNCLOUDRESERVED Reserved1;
  PFNCLOUDRESERVED Reserved2;
  PFNCLOUDRESERVED Reserved3;
  PFNCLOUDRESERVED Reserved4;
  PFNCLOUDRESERVED Reserved5;
  BOOLEAN(ROSTER_CALL* GetMachineCntAffectedInLast24Hours)
  (ICloudReportHandler* self, DWORD* pdwCount);
};
static_assert(offsetof(ICloudReportHandlerOps, GetMachineCntAffectedInLast24Hours) ==
              6 * sizeof(void*));
static_assert(offsetof(IReportHandlerOps, FreeReportData) == 21 * sizeof(void*));

struct ICloudReportHandler {
  const ICloudReportHandlerOps* ops;
};

namespace roster {

inline constexpr const WCHAR* kNetEnumModule = u"netenum.dll";
inline constexpr const WCHAR* kUmStatModule = u"umstat.dll";
inline constexpr const WCHAR* kSystemModule = u"Kernel32.dll";

using PFNGETUNPROTECTEDMACHINES = BOOLEAN(ROSTER_CALL*)(UNPROTECTEDINFO* pInfo);
using PFNREADSTATUSINFO = BOOLEAN(ROSTER_CALL*)(const WCHAR* pwszPath, UMSTATUSNODE** ppList);
using PFNFREESTATUSINFO = BOOLEAN(ROSTER_CALL*)(UMSTATUSNODE** ppList);

// Offsets that the health summary reads.
static_assert(sizeof(UNPROTECTEDINFO) == 24);
static_assert(offsetof(UNPROTECTEDINFO, dwUnprotected) == 16);
static_assert(offsetof(UMSTATUSNODE, dwPlatform) == 0);
static_assert(offsetof(UMSTATUSNODE, pDetail) == 526);
static_assert(offsetof(UMSTATUSNODE, pNext) == 526 + sizeof(void*));
static_assert(offsetof(UMSTATUSDETAIL, stVirusDbDate) == 202);

}  // namespace roster

#endif  // ROSTER_OUTSIDE_HEALTH_MODULES_H_
