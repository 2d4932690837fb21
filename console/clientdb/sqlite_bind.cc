/*
 * Puts client records into prepared SQLite statements and reads them back. Each sub-record is
 * bound whole as a blob, and beside it go columns computed from the same bytes, so that queries
 * can filter and sort without opening the blob. The binding helpers go through a small class that
 * holds the first failure until it is asked for; BindText calls SQLite directly. Reading takes the
 * blobs alone, so the computed columns never flow back into a record. Blobs and BindText's text
 * are bound by pointer, so their memory must stay unchanged until the statement has been stepped.
 */
#include "console/clientdb/sqlite_bind.h"

#include <sqlite3.h>

#include <cstring>

#include "console/clientdb/derived.h"
#include "console/clientdb/natural_key.h"
#include "console/clientdb/sqlite_error.h"
#include "console/clientdb/statements.h"
#include "console/clientdb/text_key.h"
#include "outside/clientdb.h"

namespace clientdb {

namespace {

// Binding fails only for a bad index or no memory; the first failure wins.
class Binder {
 public:
  explicit Binder(sqlite3_stmt* stmt) : stmt_(stmt) {}
  void Int(int index, int64_t value) { Check(sqlite3_bind_int64(stmt_, index, value)); }
  void Null(int index) { Check(sqlite3_bind_null(stmt_, index)); }
  void Bytes(int index, const void* bytes, size_t size) {
    Check(sqlite3_bind_blob64(stmt_, index, bytes, size, SQLITE_STATIC));
  }
  // The exact form of text_key.h; SQLite copies it.
  void Wide(int index, const void* text, size_t units) {
    char key[CLIENT_NAME_CCH * kTextKeyBytesPerUnit];
    // Keeps the encoding within the stack buffer. BindWide passes text of any length, so two texts
    // that differ only after CLIENT_NAME_CCH units bind the same key.
    if (units > CLIENT_NAME_CCH) units = CLIENT_NAME_CCH;
    const size_t size = EncodeTextKey(text, units, key);
    Check(sqlite3_bind_text64(stmt_, index, key, size, SQLITE_TRANSIENT, SQLITE_UTF8));
  }
  void WideField(int index, const BYTE* field, size_t capacity) {
    Wide(index, field, WideLength(field, capacity));
  }
  void NaturalKeyOf(int index, const BYTE* field, size_t capacity) {
    size_t units = WideLength(field, capacity);
    char key[CLIENT_NAME_CCH * kTextKeyBytesPerUnit];
    if (units > CLIENT_NAME_CCH) units = CLIENT_NAME_CCH;
    const std::string order = NaturalKeyOfText({key, EncodeTextKey(field, units, key)});
    // Bound as a blob because SQLite compares blobs byte by byte, with no collation. It must be
    // copied, since `order` is gone when this method returns.
    Check(sqlite3_bind_blob64(stmt_, index, order.data(), order.size(), SQLITE_TRANSIENT));
  }
  DWORD error() const { return rc_ == SQLITE_OK ? 0 : MapSqliteError(rc_); }

 private:
  void Check(int rc) {
    if (rc_ == SQLITE_OK) rc_ = rc;
  }
  sqlite3_stmt* stmt_;
  int rc_ = SQLITE_OK;
};

}  // namespace

DWORD BindAgent(sqlite3_stmt* stmt, const CAINFO& info) {
  Binder b(stmt);
  b.Bytes(kParamCaInfo, &info, sizeof(info));
  b.WideField(kParamComputerName, FieldBytes(info, offsetof(CAINFO, wszComputerName)),
              CLIENT_NAME_CCH);
  b.WideField(kParamDomainName, FieldBytes(info, offsetof(CAINFO, wszDomainName)), CLIENT_NAME_CCH);
  b.NaturalKeyOf(kParamNameOrder, FieldBytes(info, offsetof(CAINFO, wszComputerName)),
                 CLIENT_NAME_CCH);
  b.Int(kParamClientType, info.dwClientType);
  b.Int(kParamStatus, info.dwStatus);
  b.Int(kParamConnected, IsConnected(info.dwStatus) ? 1 : 0);
  b.Int(kParamGroupID, info.wGroupID);
  // Stored as the signed 64-bit value with the same bits.
  b.Int(kParamOfflineTask, static_cast<int64_t>(info.dwfOfflineTask));
  SYSTEMTIME last = info.stLastConnection.st;
  if (std::optional<int64_t> seconds = WallClockSeconds(last)) {
    b.Int(kParamLastConnection, *seconds);
  } else {
    // Bound explicitly because bindings survive a reset: a reused statement would otherwise store
    // the previous client's time.
    b.Null(kParamLastConnection);
  }
  return b.error();
}

DWORD BindOS(sqlite3_stmt* stmt, const OSINFO& info) {
  Binder b(stmt);
  b.Bytes(kParamOsInfo, &info, sizeof(info));
  b.WideField(kParamOsVersion, FieldBytes(info, offsetof(OSINFO, wszOSVersion)), CLIENT_NAME_CCH);
  return b.error();
}

DWORD BindAV(sqlite3_stmt* stmt, const AVINFO& info) {
  Binder b(stmt);
  b.Bytes(kParamAvInfo, &info, sizeof(info));
  b.Int(kParamAvFlags, info.wAVFlags);
  b.Int(kParamAvFlagsA, info.dwAVFlagsA);
  const AvDerived derived = DeriveAv(&info);
  if (derived.lastUpdate) {
    b.Int(kParamLastUpdate, *derived.lastUpdate);
  } else {
    b.Null(kParamLastUpdate);
  }
  b.Int(kParamNewViruses, derived.newViruses);
  b.Int(kParamPrevViruses, derived.prevViruses);
  return b.error();
}

// Stops at the first sub-record that fails, which leaves the statement partly bound, so it must
// not be stepped after an error.
DWORD BindRecord(sqlite3_stmt* stmt, const CLIENTTABLEREC& rec) {
  if (DWORD error = BindAgent(stmt, rec.caInfo)) return error;
  if (DWORD error = BindOS(stmt, rec.osInfo)) return error;
  return BindAV(stmt, rec.avInfo);
}

// Binds the bytes as they are, without the key encoding of BindWide. A view whose data pointer is
// null binds NULL, not an empty text.
DWORD BindText(sqlite3_stmt* stmt, int index, std::string_view text) {
  int rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  return rc == SQLITE_OK ? 0 : MapSqliteError(rc);
}

DWORD BindWide(sqlite3_stmt* stmt, int index, std::u16string_view text) {
  Binder b(stmt);
  b.Wide(index, text.data(), text.size());
  return b.error();
}

DWORD BindBytes(sqlite3_stmt* stmt, int index, const void* bytes, size_t size) {
  Binder b(stmt);
  b.Bytes(index, bytes, size);
  return b.error();
}

DWORD BindInt(sqlite3_stmt* stmt, int index, int64_t value) {
  Binder b(stmt);
  b.Int(index, value);
  return b.error();
}

DWORD ReadBlob(sqlite3_stmt* stmt, int column, void* out, size_t size) {
  const void* bytes = sqlite3_column_blob(stmt, column);
  int stored = sqlite3_column_bytes(stmt, column);
  if (bytes == nullptr || static_cast<size_t>(stored) != size) {
    // A null pointer with a nonzero length means SQLite ran out of memory. NULL and a zero-length
    // blob both give null and 0, and count as corrupt like any other wrong size.
    return bytes == nullptr && stored != 0 ? kDbErrorNoMemory : kDbErrorCorrupt;
  }
  std::memcpy(out, bytes, size);
  return 0;
}

// With `first` 1, columns 1, 2 and 3 are read. A failure at column 2 leaves caInfo already
// overwritten, so `out` is usable only when 0 is returned.
DWORD ReadRecord(sqlite3_stmt* stmt, int first, CLIENTTABLEREC* out) {
  BYTE* bytes = reinterpret_cast<BYTE*>(out);
  if (DWORD error =
          ReadBlob(stmt, first, bytes + offsetof(CLIENTTABLEREC, caInfo), sizeof(CAINFO))) {
    return error;
  }
  if (DWORD error =
          ReadBlob(stmt, first + 1, bytes + offsetof(CLIENTTABLEREC, osInfo), sizeof(OSINFO))) {
    return error;
  }
  return ReadBlob(stmt, first + 2, bytes + offsetof(CLIENTTABLEREC, avInfo), sizeof(AVINFO));
}

}  // namespace clientdb
