/*
 * Turns raw caller arguments into bounded views, copies or a Selector, returning 0 or an error
 * value that the exported calls pass to Fail before any backend is acquired. The GUID checks hand
 * out views into the caller's own memory, which must stay valid until the backend call ends, while
 * the text checks copy.
 */
#include <cstring>

#include "console/clientdb/api.h"
#include "console/clientdb/derived.h"

namespace clientdb {

DWORD CheckGuid(const char* guid, std::string_view* out) {
  if (guid == nullptr) return kDbErrorInvalidArgument;
  // The scan stops at CLIENT_GUID_CB bytes, and reaching that limit means no terminator was found.
  // An empty GUID passes with length 0.
  size_t length = strnlen(guid, CLIENT_GUID_CB);
  if (length == CLIENT_GUID_CB) return kDbErrorInvalidArgument;
  *out = std::string_view(guid, length);
  return 0;
}

DWORD CheckRecordGuid(const CLIENTTABLEREC* rec, std::string_view* out) {
  if (rec == nullptr) return kDbErrorInvalidArgument;
  if (std::memchr(rec->caInfo.szClientGUID, 0, CLIENT_GUID_CB) == nullptr) {
    return kDbErrorInvalidArgument;
  }
  *out = std::string_view(rec->caInfo.szClientGUID, RecordGuidLength(rec->caInfo));
  return 0;
}

DWORD CheckKeyMatches(std::string_view key, const CAINFO& info) {
  const char* own = info.szClientGUID;
  // With a terminator known to be in the field, the loop below stops there at the latest, however
  // long the key is.
  if (std::memchr(own, 0, CLIENT_GUID_CB) == nullptr) return kDbErrorKeyMismatch;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  size_t i = 0;
  for (; i < key.size(); ++i) {
    if (own[i] == '\0' || fold(own[i]) != fold(key[i])) return kDbErrorKeyMismatch;
  }
  // The record's GUID must end where the key does: key "ab1" against "AB12" passes the loop, then
  // fails here on '2'.
  return own[i] == '\0' ? 0 : kDbErrorKeyMismatch;
}

DWORD CheckWide(const WCHAR* text, std::u16string* out) {
  if (text == nullptr) return kDbErrorInvalidArgument;
  size_t length = WideLength(text, CLIENT_NAME_CCH);
  out->resize(length);
  std::memcpy(out->data(), text, length * sizeof(WCHAR));
  return 0;
}

DWORD CheckName(const void* text, std::u16string* out) {
  if (text == nullptr) return kDbErrorInvalidArgument;
  size_t length = WideLength(text, CLIENT_NAME_CCH);
  // A length of 260 means no terminator was seen, so the longest accepted name has 259 units.
  if (length == CLIENT_NAME_CCH) return kDbErrorInvalidArgument;
  out->resize(length);
  std::memcpy(out->data(), text, length * sizeof(WCHAR));
  return 0;
}

DWORD CheckSelector(DWORD kind, const void* value, DWORD size, bool flag, Selector* out) {
  if (value == nullptr) return kDbErrorInvalidArgument;
  // Kind and flag are written before the value is checked, so a Selector is usable only after a
  // return of 0.
  out->kind = kind;
  out->flag = flag;
  switch (kind) {
    case kSelectConnectionState:
    case kSelectClientType:
    case kSelectOfflineTask: {
      if (size != sizeof(DWORD)) return kDbErrorInvalidArgument;
      std::memcpy(&out->value, value, sizeof(DWORD));
      if (kind == kSelectConnectionState && out->value != 1 && out->value != 2) {
        return kDbErrorInvalidArgument;
      }
      if (kind == kSelectClientType && out->value == 0) return kDbErrorInvalidArgument;
      return 0;
    }
    case kSelectGroup: {
      if (size != sizeof(WORD)) return kDbErrorInvalidArgument;
      // A group is two bytes wide, so it is read into a WORD and then widened; copying a DWORD
      // would read past the caller's value.
      WORD group = 0;
      std::memcpy(&group, value, sizeof(group));
      out->value = group;
      return 0;
    }
    default:
      return kDbErrorInvalidArgument;
  }
}

}  // namespace clientdb
