/* Basic types and the calling convention shared by roster and its console
 * components. Fixed widths; UTF-16 text everywhere. */
#ifndef ROSTER_WINTYPES_H_
#define ROSTER_WINTYPES_H_

#include <stdint.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t BOOLEAN;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef int32_t BOOL;
typedef uint64_t QWORD;
#ifdef __cplusplus
typedef char16_t WCHAR;
#else
typedef uint16_t WCHAR;
#endif

/* Exported functions, callbacks and handler operations: stdcall on i386, the
 * one native convention on x86_64. */
#if defined(__i386__)
#define ROSTER_CALL __attribute__((stdcall))
#else
#define ROSTER_CALL
#endif

#define ROSTER_EXPORT __attribute__((visibility("default")))

/* A calendar time: year, month, day of week, day, hour, minute, second,
 * milliseconds. 16 bytes. */
#pragma pack(push, 1)
typedef struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME;
#pragma pack(pop)

#define MAX_PATH 260

#ifdef __cplusplus
}
#endif

#endif /* ROSTER_WINTYPES_H_ */
