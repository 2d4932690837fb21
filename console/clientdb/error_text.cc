/*
 * Maps the database library's error values to fixed English phrases. The table kErrors pairs the
 * installed names with their text, compile-time checks tie those names to the library's own
 * constants, and ErrorText searches the table by value. DBGetErrorText offers the same lookup to C
 * callers, so both give one wording.
 */
#include "console/clientdb/error_text.h"

#include "outside/clientdb.h"

namespace clientdb {

namespace {

// The text points to a string literal, so lookups hand out the pointer itself and callers must not
// free it.
struct ErrorEntry {
  DWORD value;
  const char* text;
};

// One line per value, in the words of README.md's table.
constexpr ErrorEntry kErrors[] = {
    {0, "no error"},
    {DB_ERROR_RECORD_EXISTS, "a record with this key exists"},
    {DB_ERROR_NO_RECORD, "no record matched"},
    {DB_ERROR_INVALID_ARGUMENT, "invalid argument"},
    {DB_ERROR_BUSY, "the database is locked by another connection"},
    {DB_ERROR_CORRUPT, "the file is not a database, or a damaged one"},
    {DB_ERROR_IO,
     "a read or write failed, the disk is full, or the file or its folder is read-only"},
    {DB_ERROR_NO_CONSOLE, "the configuration folder or the database cannot be opened"},
    {DB_ERROR_NO_MEMORY, "out of memory"},
    {DB_ERROR_BUFFER_TOO_SMALL, "the buffer is too small"},
    {DB_ERROR_SCHEMA, "a client database of another schema version"},
    {DB_ERROR_INTERNAL, "internal database error"},
    {DB_ERROR_KEY_MISMATCH, "the record does not carry the GUID it is filed under"},
    {DB_ERROR_NO_GROUP, "the group does not exist"},
    {DB_ERROR_GROUP_IN_USE, "the group still has clients"},
    {DB_ERROR_NO_TRANSACTION, "no transaction is open"},
    {DB_ERROR_ROLLED_BACK, "the transaction was rolled back"},
    {DB_ERROR_FOREIGN_FILE, "not a client database of this console"},
    {DB_ERROR_BAD_SETTING, "a setting of the database library has no valid value"},
    {DB_ERROR_LIVE_FILE,
     "the file is the live database, one of its companion files, or in the configuration "
     "folder"},
};

// The installed names and the library's own must never drift apart.
static_assert(DB_ERROR_RECORD_EXISTS == kDbErrorRecordExists);
// These checks compare the two sets of names, not the table: a new error value needs a row in
// kErrors as well, or ErrorText answers "unknown error" for it.
static_assert(DB_ERROR_NO_RECORD == kDbErrorNoRecord);
static_assert(DB_ERROR_INVALID_ARGUMENT == kDbErrorInvalidArgument);
static_assert(DB_ERROR_BUSY == kDbErrorBusy);
static_assert(DB_ERROR_CORRUPT == kDbErrorCorrupt);
static_assert(DB_ERROR_IO == kDbErrorIo);
static_assert(DB_ERROR_NO_CONSOLE == kDbErrorNoConsole);
static_assert(DB_ERROR_NO_MEMORY == kDbErrorNoMemory);
static_assert(DB_ERROR_BUFFER_TOO_SMALL == kDbErrorBufferTooSmall);
static_assert(DB_ERROR_SCHEMA == kDbErrorSchema);
static_assert(DB_ERROR_INTERNAL == kDbErrorInternal);
static_assert(DB_ERROR_KEY_MISMATCH == kDbErrorKeyMismatch);
static_assert(DB_ERROR_NO_GROUP == kDbErrorNoGroup);
static_assert(DB_ERROR_GROUP_IN_USE == kDbErrorGroupInUse);
static_assert(DB_ERROR_NO_TRANSACTION == kDbErrorNoTransaction);
static_assert(DB_ERROR_ROLLED_BACK == kDbErrorRolledBack);
static_assert(DB_ERROR_FOREIGN_FILE == kDbErrorForeignFile);
static_assert(DB_ERROR_BAD_SETTING == kDbErrorBadSetting);
static_assert(DB_ERROR_LIVE_FILE == kDbErrorLiveFile);

}  // namespace

const char* ErrorText(DWORD error) {
  // The scan stops at the first match, so row order would matter only if two rows shared a value.
  // 0 has a row of its own and gives "no error".
  for (const ErrorEntry& e : kErrors) {
    if (e.value == error) return e.text;
  }
  return "unknown error";
}

}  // namespace clientdb

// Reads constant data only, so it needs no open connection and can also explain why opening one
// failed.
extern "C" ROSTER_EXPORT const char* ROSTER_CALL DBGetErrorText(DWORD dwError) {
  return clientdb::ErrorText(dwError);
}
