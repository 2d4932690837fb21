// Exported calls that roster passes through with numbered arguments: their
// meaning is defined here (outside/clientdb.h, README.md).
#include <cstring>

#include "console/clientdb/api.h"

using clientdb::Backend;
using clientdb::Call;
using clientdb::CheckGuid;
using clientdb::Column;
using clientdb::Fail;
using clientdb::Side;

namespace {

constexpr DBARG kLargestDword = 0xFFFFFFFFu;

template <typename T>
T* Pointer(DBARG arg) {
  return reinterpret_cast<T*>(arg);
}

// GUID and column name, the first two arguments of every by-column call.
DWORD CheckGuidAndColumn(DBARG guidArg, DBARG columnArg, std::string_view* guid,
                         const Column** column) {
  if (DWORD error = CheckGuid(Pointer<const char>(guidArg), guid)) return error;
  *column = clientdb::FindColumn(Pointer<const char>(columnArg));
  return *column == nullptr ? kDbErrorInvalidArgument : 0;
}

// A value of `size` bytes for `column`: exactly the width of a fixed
// column, a terminated text within the field otherwise. 0 when invalid.
size_t CheckedValueSize(const Column& column, const void* value, size_t size) {
  if (value == nullptr) return 0;
  if (column.type == clientdb::ColumnType::kFixed && size != column.width) return 0;
  return clientdb::ColumnValueSize(column, value, size);
}

// The bytes of a stored field worth handing out: a text up to its
// terminator, else the whole field.
size_t StoredValueSize(const Column& column, const BYTE* field) {
  size_t size = clientdb::ColumnValueSize(column, field, column.width);
  return size == 0 ? column.width : size;
}

}  // namespace

extern "C" {

// pvClient and pvDomain: UTF-16 computer and domain names, terminated.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBIsClientExistInDomain(const void* pvClient,
                                                          const void* pvDomain, DWORD* pdwError) {
  std::u16string computer;
  std::u16string domain;
  if (DWORD error = clientdb::CheckName(pvClient, &computer)) return Fail(pdwError, error);
  if (DWORD error = clientdb::CheckName(pvDomain, &domain)) return Fail(pdwError, error);
  return Call(pdwError, [&](Backend& b) { return b.ClientExistsInDomain(computer, domain); });
}

// (GUID, column name, value): the value's form follows the column.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBSetClientDataByColumn(DBARG arg1, DBARG arg2, DBARG arg3,
                                                          DWORD* pdwError) {
  std::string_view guid;
  const Column* column = nullptr;
  if (DWORD error = CheckGuidAndColumn(arg1, arg2, &guid, &column)) return Fail(pdwError, error);
  const void* value = Pointer<const void>(arg3);
  size_t size = CheckedValueSize(*column, value, column->width);
  if (size == 0) return Fail(pdwError, kDbErrorInvalidArgument);
  return Call(pdwError,
              [&](Backend& b) { return b.SetColumn(Side::kOrdinary, guid, *column, value, size); });
}

// (GUID, column name, buffer size, buffer, DWORD* bytes written or 0).
// A buffer that is too small gets nothing; the size needed is still told.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBRPGetClientData(DBARG arg1, DBARG arg2, DBARG arg3, DBARG arg4,
                                                    DBARG arg5, DWORD* pdwError) {
  std::string_view guid;
  const Column* column = nullptr;
  if (DWORD error = CheckGuidAndColumn(arg1, arg2, &guid, &column)) return Fail(pdwError, error);
  BYTE* buffer = Pointer<BYTE>(arg4);
  DWORD* written = Pointer<DWORD>(arg5);
  if (buffer == nullptr || arg3 > kLargestDword) return Fail(pdwError, kDbErrorInvalidArgument);
  return Call(pdwError, [&](Backend& b) {
    BYTE field[CLIENT_NAME_CCH * sizeof(WCHAR)];
    if (DWORD error = b.GetColumn(Side::kReplication, guid, *column, field)) return error;
    const size_t size = StoredValueSize(*column, field);
    if (written != nullptr) *written = static_cast<DWORD>(size);
    if (size > arg3) return kDbErrorBufferTooSmall;
    std::memcpy(buffer, field, size);
    return DWORD{0};
  });
}

// (GUID, column name, value size, value, reserved).
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBRPSetClientData(DBARG arg1, DBARG arg2, DBARG arg3, DBARG arg4,
                                                    DBARG, DWORD* pdwError) {
  std::string_view guid;
  const Column* column = nullptr;
  if (DWORD error = CheckGuidAndColumn(arg1, arg2, &guid, &column)) return Fail(pdwError, error);
  const void* value = Pointer<const void>(arg4);
  size_t size = arg3 > kLargestDword ? 0 : CheckedValueSize(*column, value, arg3);
  if (size == 0) return Fail(pdwError, kDbErrorInvalidArgument);
  return Call(pdwError, [&](Backend& b) {
    return b.SetColumn(Side::kReplication, guid, *column, value, size);
  });
}

// (const CLIENTACTIONINFO*, DWORD* action ID or 0): a new action for the
// client named in the record; its dwActionID is not read.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBSetClientActionInfo(DBARG arg1, DBARG arg2, DWORD* pdwError) {
  const CLIENTACTIONINFO* action = Pointer<const CLIENTACTIONINFO>(arg1);
  DWORD* actionID = Pointer<DWORD>(arg2);
  if (action == nullptr) return Fail(pdwError, kDbErrorInvalidArgument);
  std::string_view guid;
  if (std::memchr(action->szClientGUID, 0, CLIENT_GUID_CB) == nullptr) {
    return Fail(pdwError, kDbErrorInvalidArgument);
  }
  guid = action->szClientGUID;
  return Call(pdwError, [&](Backend& b) {
    DWORD id = 0;
    if (DWORD error = b.AddAction(*action, guid, &id)) return error;
    if (actionID != nullptr) *actionID = id;
    return DWORD{0};
  });
}

// (action ID, new status), both 32-bit values.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBUpdateClientActionStatus(DBARG arg1, DBARG arg2,
                                                             DWORD* pdwError) {
  if (arg1 > kLargestDword || arg2 > kLargestDword) {
    return Fail(pdwError, kDbErrorInvalidArgument);
  }
  return Call(pdwError, [&](Backend& b) {
    return b.UpdateActionStatus(static_cast<DWORD>(arg1), static_cast<DWORD>(arg2));
  });
}

ROSTER_EXPORT BOOLEAN ROSTER_CALL DBGetClientActionInfo(DWORD dwActionID, CLIENTACTIONINFO* pAction,
                                                        DWORD* pdwError) {
  if (pAction == nullptr) return Fail(pdwError, kDbErrorInvalidArgument);
  return Call(pdwError, [&](Backend& b) { return b.GetAction(dwActionID, pAction); });
}

// Replaces what is stored for the computer; an empty vector clears it.
ROSTER_EXPORT BOOLEAN ROSTER_CALL DBWriteEnumeratedDevicesByComputer(const void* pDevices,
                                                                     DWORD* pdwError) {
  const ENUMERATEDDEVICES* devices = static_cast<const ENUMERATEDDEVICES*>(pDevices);
  if (devices == nullptr) return Fail(pdwError, kDbErrorInvalidArgument);
  const uintptr_t first = reinterpret_cast<uintptr_t>(devices->vtDeviceInfo.pFirst);
  const uintptr_t last = reinterpret_cast<uintptr_t>(devices->vtDeviceInfo.pLast);
  if ((first == 0) != (last == 0) || last < first || (last - first) % sizeof(DEVICEINFO) != 0) {
    return Fail(pdwError, kDbErrorInvalidArgument);
  }
  std::u16string computer;
  if (DWORD error = clientdb::CheckName(
          reinterpret_cast<const BYTE*>(devices) + offsetof(ENUMERATEDDEVICES, wszComputerName),
          &computer)) {
    return Fail(pdwError, error);
  }
  const size_t count = (last - first) / sizeof(DEVICEINFO);
  const DWORD ip = devices->dwIPAddress;
  return Call(pdwError, [&](Backend& b) {
    return b.WriteDevices(computer, ip, reinterpret_cast<const BYTE*>(first), count);
  });
}

}  // extern "C"
