#include "console/clientdb/error_text.h"

#include "outside/clientdb.h"

namespace clientdb {

namespace {

struct ErrorText {
  DWORD error;
  const char* text;
};

// One line per value of README.md's table, in its words.
constexpr ErrorText kErrorTexts[] = {
    {kDbErrorRecordExists, "a record with this key exists"},
    {kDbErrorNoRecord, "no record matched"},
    {kDbErrorInvalidArgument, "invalid argument"},
    {kDbErrorBusy, "the database is locked by another connection"},
    {kDbErrorCorrupt, "the file is not a database, or a damaged one"},
    {kDbErrorIo,
     "a read or write failed, the disk is full, or the file or its folder is read-only"},
    {kDbErrorNoConsole, "the configuration folder or the database cannot be opened"},
    {kDbErrorNoMemory, "out of memory"},
    {kDbErrorBufferTooSmall, "the buffer is too small"},
    {kDbErrorSchema, "a client database of another schema version"},
    {kDbErrorInternal, "internal database error"},
    {kDbErrorKeyMismatch, "the record does not carry the GUID it is filed under"},
    {kDbErrorNoGroup, "the group does not exist"},
    {kDbErrorGroupInUse, "the group still has clients"},
    {kDbErrorNoTransaction, "no transaction is open"},
    {kDbErrorRolledBack, "the transaction was rolled back"},
    {kDbErrorForeignFile, "not a client database of this console"},
    {kDbErrorBadSetting, "a setting of the database library has no valid value"},
    {kDbErrorLiveFile,
     "the file is the live database, one of its companion files, or in the configuration "
     "folder"},
};

}  // namespace

const char* DbErrorText(DWORD error) {
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.error == error) return entry.text;
  }
  return "unknown error";
}

}  // namespace clientdb
