// The platform layer: our stand-in for the operating system services that
// roster and its console components use. One shared library (libplatform.so)
// so that per-thread state such as the last-error value exists once for all
// modules of a process. It keeps the observable semantics the callers depend
// on and nothing more.
#ifndef ROSTER_PLATFORM_PORT_H_
#define ROSTER_PLATFORM_PORT_H_

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "roster/wintypes.h"

#define PORT_API __attribute__((visibility("default")))

namespace port {

// ---- Last-error value ----------------------------------------------------
// Windows error numbers, set by every service below that can fail.
inline constexpr DWORD kErrorSuccess = 0;
inline constexpr DWORD kErrorFileNotFound = 2;
inline constexpr DWORD kErrorPathNotFound = 3;
inline constexpr DWORD kErrorTooManyOpenFiles = 4;
inline constexpr DWORD kErrorAccessDenied = 5;
inline constexpr DWORD kErrorInvalidHandle = 6;
inline constexpr DWORD kErrorNotEnoughMemory = 8;
inline constexpr DWORD kErrorNotSameDevice = 17;
inline constexpr DWORD kErrorWriteFault = 29;
inline constexpr DWORD kErrorReadFault = 30;
inline constexpr DWORD kErrorGenFailure = 31;
inline constexpr DWORD kErrorSharingViolation = 32;
inline constexpr DWORD kErrorHandleDiskFull = 39;
inline constexpr DWORD kErrorFileExists = 80;
inline constexpr DWORD kErrorInvalidParameter = 87;
inline constexpr DWORD kErrorDiskFull = 112;
inline constexpr DWORD kErrorInsufficientBuffer = 122;
inline constexpr DWORD kErrorInvalidName = 123;
inline constexpr DWORD kErrorModNotFound = 126;
inline constexpr DWORD kErrorProcNotFound = 127;
inline constexpr DWORD kErrorNegativeSeek = 131;
inline constexpr DWORD kErrorDirNotEmpty = 145;
inline constexpr DWORD kErrorBusy = 170;
inline constexpr DWORD kErrorAlreadyExists = 183;
inline constexpr DWORD kErrorBadExeFormat = 193;
inline constexpr DWORD kErrorEnvvarNotFound = 203;
inline constexpr DWORD kErrorFilenameExcedRange = 206;
inline constexpr DWORD kErrorFileTooLarge = 223;
inline constexpr DWORD kErrorInvalidFlags = 1004;
inline constexpr DWORD kErrorNoUnicodeTranslation = 1113;
inline constexpr DWORD kErrorIoDevice = 1117;
inline constexpr DWORD kErrorResourceDataNotFound = 1812;
inline constexpr DWORD kErrorResourceNameNotFound = 1814;
inline constexpr DWORD kErrorCantResolveFilename = 1921;
inline constexpr DWORD kErrorTooManyPosts = 298;

PORT_API DWORD GetLastError();
PORT_API void SetLastError(DWORD error);
// Maps an errno value to the Windows error number and stores it.
PORT_API void SetLastErrorFromErrno(int err);
// The Windows error number for an errno value (platform/README.md).
PORT_API DWORD ErrorFromErrno(int err);

// ---- Files ---------------------------------------------------------------
// Paths are UTF-16; a backslash counts as a path separator. Descriptor-level
// I/O in binary mode, run-time library flag values.
inline constexpr int kOpenReadOnly = 0x0000;
inline constexpr int kOpenWriteOnly = 0x0001;
inline constexpr int kOpenReadWrite = 0x0002;
inline constexpr int kOpenAppend = 0x0008;
inline constexpr int kOpenCreate = 0x0100;
inline constexpr int kOpenTruncate = 0x0200;
inline constexpr int kOpenExclusive = 0x0400;
inline constexpr int kOpenBinary = 0x8000;
inline constexpr int kPermWrite = 0x0080;
inline constexpr int kPermRead = 0x0100;
inline constexpr int kSeekSet = 0;
inline constexpr int kSeekCur = 1;
inline constexpr int kSeekEnd = 2;
inline constexpr int kAccessExists = 0;
inline constexpr int kAccessWrite = 2;
inline constexpr int kAccessRead = 4;
inline constexpr int kAccessReadWrite = 6;

// Returns a descriptor >= 0, or -1 with the last error set.
PORT_API int Open(const WCHAR* path, int flags, int permission = 0);
// Return the byte count, or -1 with the last error set.
PORT_API int Read(int fd, void* buffer, unsigned count);
PORT_API int Write(int fd, const void* buffer, unsigned count);
// Returns the new offset, or -1 with the last error set.
PORT_API int64_t Seek(int fd, int64_t offset, int origin);
// Returns 0, or -1 with the last error set.
PORT_API int Close(int fd);
// Flushes the file's data to the disk. Returns 0, or -1.
PORT_API int Flush(int fd);
// Returns 0 when the test passes, -1 otherwise (last error set).
PORT_API int Access(const WCHAR* path, int mode);
// Removes a file. Returns 0, or -1 with the last error set.
PORT_API int Remove(const WCHAR* path);
// Puts `from` in the place of `to` in one atomic step. Returns 0, or -1.
PORT_API int Replace(const WCHAR* from, const WCHAR* to);
// Flushes the folder that holds `path` (its entries: a rename or a new
// file in it) to the disk. Returns 0, or -1 with the last error set.
PORT_API int FlushFolderOf(const WCHAR* path);
// Gives the file of `toFd` the access rights of the file of `fromFd`.
// Returns 0, or -1 with the last error set.
PORT_API int CopyAccessRights(int fromFd, int toFd);

// There are no short names here: succeeds with the path unchanged when it
// exists and fails with error 2 when it does not. Returns the length copied
// (without terminator), the capacity needed when `cchShort` is too small,
// or 0 on failure.
PORT_API DWORD GetShortPathNameW(const WCHAR* longPath, WCHAR* shortPath, DWORD cchShort);
inline constexpr DWORD kFileAttributeNormal = 0x80;
inline constexpr DWORD kFileAttributeReadOnly = 0x01;
// Acts on a symbolic link itself, never on its target (a link has no
// attributes of its own here: the call succeeds and changes nothing).
PORT_API BOOL SetFileAttributesW(const WCHAR* path, DWORD attributes);
PORT_API BOOL DeleteFileW(const WCHAR* path);

// A UTF-16 path as the host file system spells it (UTF-8, '/' separators).
// Returns false when it does not fit `capacity` bytes.
PORT_API bool ToHostPath(const WCHAR* path, char* out, size_t capacity);

// ---- File locks ----------------------------------------------------------
// Advisory locks between processes on a lock file, created when missing:
// many shared holders or one exclusive holder. Every LockFile is a holder
// of its own, so two holders in one process exclude each other as well.
// Waits without limit. Returns a lock >= 0, or -1 with the last error set;
// UnlockFile gives it back (and cannot fail).
enum class LockMode { kShared, kExclusive };
PORT_API int LockFile(const WCHAR* path, LockMode mode);
PORT_API void UnlockFile(int lock);

// A counter kept in the lock file: which lock file this is (a random value
// its first writer gives it; 0 while nobody has) and how many exclusive
// holders have raised it. Read by a holder in either mode; raised only by
// an exclusive holder whose lock file is writable for it. Both return 0,
// or -1 with the last error set.
struct LockCounter {
  uint64_t instance;
  uint64_t generation;
};
PORT_API int ReadLockCounter(int lock, LockCounter* counter);
// As ReadLockCounter, but a lock file without a counter yet is given one
// (an instance, generation 0) when it is writable for the caller.
PORT_API int StartLockCounter(int lock, LockCounter* counter);
// Raises the generation by one (giving the file its instance first) and
// returns the counter as it is now.
PORT_API int RaiseLockCounter(int lock, LockCounter* counter);

// What identifies one state of an open file: which file it is, how long it
// is and when its content last changed.
struct FileStamp {
  uint64_t device;
  uint64_t inode;
  int64_t size;
  int64_t modifiedNs;
  bool operator==(const FileStamp&) const = default;
};
// Returns 0, or -1 with the last error set.
PORT_API int StampOf(int fd, FileStamp* stamp);

// ---- Synchronisation -----------------------------------------------------
struct CriticalSectionImpl;
struct CRITICAL_SECTION {
  CriticalSectionImpl* impl;
};
PORT_API void InitializeCriticalSection(CRITICAL_SECTION* cs);
PORT_API void EnterCriticalSection(CRITICAL_SECTION* cs);
PORT_API void LeaveCriticalSection(CRITICAL_SECTION* cs);
PORT_API void DeleteCriticalSection(CRITICAL_SECTION* cs);

using HANDLE = void*;
inline constexpr DWORD kInfinite = 0xFFFFFFFFu;
inline constexpr DWORD kWaitObject0 = 0;
inline constexpr DWORD kWaitTimeout = 258;
inline constexpr DWORD kWaitFailed = 0xFFFFFFFFu;
// Unnamed semaphores only; `attributes` and `name` must be null.
PORT_API HANDLE CreateSemaphoreA(void* attributes, LONG initialCount, LONG maximumCount,
                                 const char* name);
PORT_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Fails with error 298 when the count would pass the maximum.
PORT_API BOOL ReleaseSemaphore(HANDLE handle, LONG releaseCount, LONG* previousCount);
PORT_API BOOL CloseHandle(HANDLE handle);

// ---- Time ----------------------------------------------------------------
PORT_API void GetLocalTime(SYSTEMTIME* time);
// Seconds since 1 January 1970 UTC.
PORT_API int64_t CurrentTime();

// Year, month, day, hour, minute and second of `time` counted as if they
// were UTC: seconds since 1970 in the proleptic Gregorian calendar, fields
// out of range carried into the next larger field as mktime carries them
// (month 13, day 0). Day of week and milliseconds are ignored; no range is
// checked.
PORT_API int64_t FieldsAsUtcSeconds(const SYSTEMTIME& time);

// 1970-01-01 00:00:00 UTC to 3000-12-31 23:59:59 UTC, the range that the
// Windows run-time library's 64-bit calendar conversion accepts.
inline constexpr int64_t kFirstCalendarSecond = 0;
inline constexpr int64_t kLastCalendarSecond = 32535215999;

enum class Dst { kNotInEffect, kSystemDecides };
// Reads year, month, day, hour, minute and second of `time` as a local
// calendar time in the process time zone (TZ); day of week and milliseconds
// are ignored; fields out of range carry into the next larger field. Fails
// outside 1 January 1970 00:00:00 UTC to 31 December 3000 23:59:59 UTC.
PORT_API bool LocalTimeToSeconds(const SYSTEMTIME& time, Dst dst, int64_t* seconds);

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;  // 0 x86, 9 x64
  WORD wReserved;
  DWORD dwPageSize;
  DWORD dwNumberOfProcessors;
};
inline constexpr WORD kProcessorArchitectureIntel = 0;
inline constexpr WORD kProcessorArchitectureArm = 5;
inline constexpr WORD kProcessorArchitectureIa64 = 6;
inline constexpr WORD kProcessorArchitectureAmd64 = 9;
inline constexpr WORD kProcessorArchitectureArm64 = 12;
inline constexpr WORD kProcessorArchitectureUnknown = 0xFFFF;
// The architecture of the machine (the kernel), whatever the process was
// built for.
PORT_API void GetNativeSystemInfo(SYSTEM_INFO* info);

// ---- Heap ----------------------------------------------------------------
// A zero-filled block of `bytes` from the process heap, or null (error 8)
// when memory runs out. Blocks go back with HeapFree only; null is allowed.
PORT_API void* HeapAlloc(size_t bytes);
PORT_API void HeapFree(void* block);

// ---- Code page -----------------------------------------------------------
// The system ANSI code page is Windows-1252.
inline constexpr UINT kCodePageAnsi = 0;
inline constexpr UINT kCodePage1252 = 1252;
inline constexpr UINT kCodePageUtf8 = 65001;
inline constexpr DWORD kMbPrecomposed = 0x1;
// Windows semantics: cbMultiByte -1 converts up to and including the
// terminator; cchWideChar 0 asks for the length needed. Returns the units
// written (or needed), 0 on failure (error 122 when the buffer is too small).
PORT_API int MultiByteToWideChar(UINT codePage, DWORD flags, const char* multiByte, int cbMultiByte,
                                 WCHAR* wideChar, int cchWideChar);

// ---- Formatting with Windows conventions ---------------------------------
// %d %i %u %x %X %o %c %s %p %% with flags, width and precision; h, l (32
// bits), ll and I64 (64 bits), z and I (pointer-sized). In a narrow format %S
// takes a UTF-16 string (written as UTF-8); in a wide format %s takes a UTF-16
// string and %S an 8-bit one. Writes at most capacity - 1 characters and
// always terminates when capacity > 0. Returns the full length the text needs
// (without terminator), or -1 for a malformed format.
PORT_API int FormatV(char* out, size_t capacity, const char* format, va_list args);
PORT_API int FormatV(WCHAR* out, size_t capacity, const WCHAR* format, va_list args);

// ---- Bounded string routines ---------------------------------------------
// Capacity in characters. 0 on success; 0x80070057 for a capacity of 0 or
// above 0x7FFFFFFF (nothing written); 0x8007007A when the result was cut to
// capacity - 1 characters (always terminated).
using HRESULT = int32_t;
inline constexpr HRESULT kSOk = 0;
inline constexpr HRESULT kStrsafeInvalidParameter = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT kStrsafeInsufficientBuffer = static_cast<HRESULT>(0x8007007Au);
inline constexpr size_t kStrsafeMaxCch = 0x7FFFFFFF;
PORT_API HRESULT StringCchCopyA(char* dest, size_t cch, const char* src);
PORT_API HRESULT StringCchCopyW(WCHAR* dest, size_t cch, const WCHAR* src);
PORT_API HRESULT StringCchCatA(char* dest, size_t cch, const char* src);
PORT_API HRESULT StringCchCatW(WCHAR* dest, size_t cch, const WCHAR* src);
PORT_API HRESULT StringCchPrintfA(char* dest, size_t cch, const char* format, ...);
PORT_API HRESULT StringCchPrintfW(WCHAR* dest, size_t cch, const WCHAR* format, ...);
PORT_API HRESULT StringCchVPrintfA(char* dest, size_t cch, const char* format, va_list args);
PORT_API HRESULT StringCchVPrintfW(WCHAR* dest, size_t cch, const WCHAR* format, va_list args);
PORT_API HRESULT StringCchLengthA(const char* s, size_t cchMax, size_t* length);
PORT_API HRESULT StringCchLengthW(const WCHAR* s, size_t cchMax, size_t* length);

// ---- Modules -------------------------------------------------------------
using HMODULE = void*;
inline constexpr DWORD kLoadLibraryAsDataFile = 0x00000002;
// Accepted and without effect: a module's own run path ($ORIGIN) finds the
// modules it needs.
inline constexpr DWORD kLoadWithAlteredSearchPath = 0x00000008;
// Loads a module by full path. With kLoadLibraryAsDataFile the file is
// opened as a string resource file and no code runs.
PORT_API HMODULE LoadLibraryExW(const WCHAR* path, HANDLE reserved, DWORD flags);
PORT_API void* GetProcAddress(HMODULE module, const char* name);
// Only the system module "Kernel32.dll" (any case) is known: a handle that
// needs no unloading, whose GetProcAddress finds GetNativeSystemInfo with the
// exported calling convention. Any other name fails with 126.
PORT_API HMODULE GetModuleHandleW(const WCHAR* name);
PORT_API BOOL FreeLibrary(HMODULE module);
// Reads string `id` of a module loaded as a data file. Returns its length,
// 0 when missing (error 1814).
PORT_API int LoadStringW(HMODULE module, UINT id, WCHAR* buffer, int cchBuffer);

// ---- Fault injection -----------------------------------------------------
// Tests make a service fail, the way SQLite's tests inject I/O errors: the
// `skip`+1-th call of `op` from now fails with `error` (and every later one
// while `sticky`). Disarmed by Clear. Process-wide. Compiled only into test
// builds (ROSTER_FAULT_INJECTION); a shipped libplatform.so has no hooks and
// its services ask nothing.
enum class Op {
  kOpen,
  kRead,
  kWrite,
  kSeek,
  kClose,
  kFlush,
  kRemove,
  kReplace,
  kAccess,
  kShortPath,
  kCreateSemaphore,
  kLoadLibrary,
  kDeleteFile,
  kSetFileAttributes,
  kHeapAlloc,
  kLockFile,
  kFlushFolder,
  kCopyAccessRights,
  kFreeLibrary,  // the module is unloaded all the same
  kGetProcAddress,
  kCount
};
#ifdef ROSTER_FAULT_INJECTION
PORT_API void InjectFault(Op op, DWORD error, int skip = 0, bool sticky = false);
// A short read or write: the call transfers at most `bytes` and succeeds.
PORT_API void InjectShortTransfer(Op op, unsigned bytes, int skip = 0);
PORT_API void ClearFaults();
#endif

}  // namespace port

#endif  // ROSTER_PLATFORM_PORT_H_
