// What the health summary requires of the sibling modules it loads by name:
// the network enumerator, the report service and its two report handlers,
// and the update status reader. Every entry point and handler operation uses
// the exported calling convention and returns a one-byte boolean.
#ifndef ROSTER_OUTSIDE_HEALTH_MODULES_H_
#define ROSTER_OUTSIDE_HEALTH_MODULES_H_

#include <cstddef>

#include "roster/netenum.h"
#include "roster/umstat.h"
#include "roster/wintypes.h"

namespace roster {

inline constexpr const WCHAR* kNetEnumModule = u"netenum.dll";
inline constexpr const WCHAR* kReportModule = u"rptsvc.dll";
inline constexpr const WCHAR* kUmStatModule = u"umstat.dll";
inline constexpr const WCHAR* kSystemModule = u"Kernel32.dll";

using PFNGETUNPROTECTEDMACHINES = BOOLEAN(ROSTER_CALL*)(UNPROTECTEDINFO* pInfo);
using PFNCREATEREPORTOBJECT = BOOLEAN(ROSTER_CALL*)(DWORD dwType, void** ppHandler);
using PFNFREEREPORTOBJECT = BOOLEAN(ROSTER_CALL*)(DWORD dwType, void* pHandler);
using PFNREADSTATUSINFO = BOOLEAN(ROSTER_CALL*)(const WCHAR* pwszPath, UMSTATUSNODE** ppList);
using PFNFREESTATUSINFO = BOOLEAN(ROSTER_CALL*)(UMSTATUSNODE** ppList);

// Report handler types of CreateReportObject.
inline constexpr DWORD kReportHandlerType = 100;        // IReportHandler
inline constexpr DWORD kCloudReportHandlerType = 1000;  // ICloudReportHandler

// A report handler is COM-style: its first member points to its table of
// operations, and each operation takes the handler first. Indexes from 0.
using ReportOp = void(ROSTER_CALL*)();
struct REPORTHANDLER {
  const ReportOp* pOps;
};
inline constexpr size_t kOpGetReportData = 7;                       // IReportHandler
inline constexpr size_t kOpGetReportDataEx = 20;                    // IReportHandler
inline constexpr size_t kOpFreeReportData = 21;                     // IReportHandler
inline constexpr size_t kOpGetMachineCntAffectedInLast24Hours = 6;  // ICloudReportHandler
inline constexpr DWORD kReportDataKindHealth = 5;

using PFNGETREPORTDATA = BOOLEAN(ROSTER_CALL*)(void* self, DWORD* pdwCount, DWORD* pdwError);
using PFNGETREPORTDATAEX = BOOLEAN(ROSTER_CALL*)(void* self, DWORD dwKind, DWORD dwReserved,
                                                 void** ppData, DWORD* pdwError);
using PFNFREEREPORTDATA = BOOLEAN(ROSTER_CALL*)(void* self, DWORD dwKind, DWORD dwReserved,
                                                void* pData);
using PFNGETMACHINECNTAFFECTED = BOOLEAN(ROSTER_CALL*)(void* self, DWORD* pdwCount);

// The operation at `index` of a handler, as its own type.
template <class Pfn>
Pfn ReportOperation(void* handler, size_t index) {
  return reinterpret_cast<Pfn>(static_cast<REPORTHANDLER*>(handler)->pOps[index]);
}

// Offsets that the health summary reads.
static_assert(sizeof(UNPROTECTEDINFO) == 24);
static_assert(offsetof(UNPROTECTEDINFO, dwUnprotected) == 16);
static_assert(offsetof(UMSTATUSNODE, dwPlatform) == 0);
static_assert(offsetof(UMSTATUSNODE, pDetail) == 526);
static_assert(offsetof(UMSTATUSNODE, pNext) == 526 + sizeof(void*));
static_assert(offsetof(UMSTATUSDETAIL, stVirusDbDate) == 202);

}  // namespace roster

#endif  // ROSTER_OUTSIDE_HEALTH_MODULES_H_
