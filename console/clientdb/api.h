// What every exported call shares: its error out-value, the argument checks
// made before the store is touched, and the backend of the calling thread.
#ifndef ROSTER_CONSOLE_CLIENTDB_API_H_
#define ROSTER_CONSOLE_CLIENTDB_API_H_

#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "console/clientdb/backend.h"
#include "console/clientdb/call_detail.h"

namespace clientdb {

// Sets the caller's error value (when there is one) and fails; the
// thread's last failure gets the value and the store's words for it.
inline BOOLEAN Fail(DWORD* pdwError, DWORD error) {
  if (pdwError != nullptr) *pdwError = error;
  ReportCallFailure(error);
  ClearCallDetail();
  return 0;
}

// Runs `op(Backend&)` (returning 0 or an error value) on the calling
// thread's backend. The caller's error value is written only on failure.
// Nothing is thrown past this point. A call made inside a bracket whose
// transaction the store has lost is refused, so that it does not commit
// on its own; only the bracket's end runs then (`checkBracket` false).
template <typename Op>
BOOLEAN CallWith(DWORD* pdwError, bool checkBracket, Op&& op) noexcept {
  if (pdwError == nullptr) return 0;
  DWORD error = 0;
  ClearCallDetail();
  try {
    Backend* backend = nullptr;
    error = AcquireBackend(&backend);
    if (error == 0 && checkBracket) error = backend->CheckBracket();
    if (error == 0) error = op(*backend);
  } catch (const std::bad_alloc&) {
    error = kDbErrorNoMemory;
  } catch (...) {
    error = kDbErrorInternal;
  }
  return error == 0 ? 1 : Fail(pdwError, error);
}

template <typename Op>
BOOLEAN Call(DWORD* pdwError, Op&& op) noexcept {
  return CallWith(pdwError, true, std::forward<Op>(op));
}

template <typename Op>
BOOLEAN CallUnchecked(DWORD* pdwError, Op&& op) noexcept {
  return CallWith(pdwError, false, std::forward<Op>(op));
}

// A GUID argument: at most 39 characters and its terminator.
DWORD CheckGuid(const char* guid, std::string_view* out);
// The key of a record: its szClientGUID, terminated within the field.
DWORD CheckRecordGuid(const CLIENTTABLEREC* rec, std::string_view* out);
// A record (or agent part) filed under `key` must carry that GUID itself,
// letters A to Z folded as keys compare: else kDbErrorKeyMismatch.
DWORD CheckKeyMatches(std::string_view key, const CAINFO& info);
// A UTF-16 text argument: up to its terminator, at most 260 units (a whole
// unterminated field is taken as it is, as the store reads record fields).
DWORD CheckWide(const WCHAR* text, std::u16string* out);
// A computer or domain name argument: terminated within 260 units. A name
// without a terminator there is refused, not cut.
DWORD CheckName(const void* text, std::u16string* out);
// The selector of DBGetClientsFor / DBGetClientsInfoFor.
DWORD CheckSelector(DWORD kind, const void* value, DWORD size, bool flag, Selector* out);

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_API_H_
