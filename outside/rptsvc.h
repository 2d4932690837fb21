// What roster requires of the report service module (rptsvc.dll) and the
// event message module (evtmsg.dll), both loaded by name from the console
// root folder for one call. console/rptsvc/README.md describes our build.
#ifndef ROSTER_OUTSIDE_RPTSVC_H_
#define ROSTER_OUTSIDE_RPTSVC_H_

#include <cstddef>
#include <cstdint>

#include "roster/wintypes.h"

inline constexpr const char16_t* kReportServiceModule = u"rptsvc.dll";
inline constexpr const char16_t* kEventMessageModule = u"evtmsg.dll";
inline constexpr const char* kCreateReportObjectName = "CreateReportObject";
inline constexpr const char* kFreeReportObjectName = "FreeReportObject";

inline constexpr DWORD kReportObjectHandler = 100;  // an IReportHandler
inline constexpr DWORD kReportDataServerEvent = 16777216;
inline constexpr DWORD kEventTypeInactiveClient = 1;

// One server event. strMessage is a terminated UTF-16 text that the writer
// owns and keeps valid for the call.
struct SERVEREVENTREC {
  int64_t tTime;  // seconds since 1 January 1970 00:00:00 UTC
  DWORD dwEventType;
  const WCHAR* strMessage;
};

struct IReportHandler;

// A position whose operation roster neither calls nor knows the arguments of.
using PFNREPORTRESERVED = BOOLEAN(ROSTER_CALL*)(IReportHandler* self);

// The operations of an IReportHandler, in their fixed positions.
struct IReportHandlerOps {
  PFNREPORTRESERVED Reserved0;
  PFNREPORTRESERVED Reserved1;
  BOOLEAN(ROSTER_CALL* AddReportDataValues)
  (IReportHandler* self, DWORD dwDataKind, const SERVEREVENTREC* pEvent, DWORD* pdwResult);
  PFNREPORTRESERVED Reserved3;
  PFNREPORTRESERVED Reserved4;
  PFNREPORTRESERVED Reserved5;
  PFNREPORTRESERVED Reserved6;
  BOOLEAN(ROSTER_CALL* GetReportData)(IReportHandler* self, DWORD* pdwCount, DWORD* pdwError);
  PFNREPORTRESERVED Reserved8;
  PFNREPORTRESERVED Reserved9;
  PFNREPORTRESERVED Reserved10;
  PFNREPORTRESERVED Reserved11;
  PFNREPORTRESERVED Reserved12;
  PFNREPORTRESERVED Reserved13;
  PFNREPORTRESERVED Reserved14;
  PFNREPORTRESERVED Reserved15;
  PFNREPORTRESERVED Reserved16;
  PFNREPORTRESERVED Reserved17;
  PFNREPORTRESERVED Reserved18;
  PFNREPORTRESERVED Reserved19;
  BOOLEAN(ROSTER_CALL* GetReportDataEx)
  (IReportHandler* self, DWORD dwDataKind, DWORD dwReserved, void** ppData, DWORD* pdwError);
  BOOLEAN(ROSTER_CALL* FreeReportData)
  (IReportHandler* self, DWORD dwDataKind, DWORD dwReserved, void* pData);
};
static_assert(offsetof(IReportHandlerOps, AddReportDataValues) == 2 * sizeof(void*));
static_assert(offsetof(IReportHandlerOps, GetReportData) == 7 * sizeof(void*));
static_assert(offsetof(IReportHandlerOps, GetReportDataEx) == 20 * sizeof(void*));
static_assert(sizeof(IReportHandlerOps) == 22 * sizeof(void*));

// COM-style: the object's first member points to its operations.
struct IReportHandler {
  const IReportHandlerOps* ops;
};

using PFNCREATEREPORTOBJECT = BOOLEAN(ROSTER_CALL*)(DWORD dwType, void** ppHandler);
using PFNFREEREPORTOBJECT = BOOLEAN(ROSTER_CALL*)(DWORD dwType, void* pHandler);

#endif  // ROSTER_OUTSIDE_RPTSVC_H_
