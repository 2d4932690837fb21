// The record fields that the by-column calls may read and write. A caller's
// column name is looked up here and nowhere else; it never reaches SQL.
#ifndef ROSTER_CONSOLE_CLIENTDB_COLUMNS_H_
#define ROSTER_CONSOLE_CLIENTDB_COLUMNS_H_

#include <cstddef>

#include "roster/record.h"

namespace clientdb {

enum class ColumnType {
  kFixed,   // integers, times, versions: exactly `width` bytes, little-endian
  kText8,   // terminated 8-bit text within `width` bytes
  kText16,  // terminated UTF-16 text within `width` bytes
};

struct Column {
  const char* name;
  size_t offset;  // in CLIENTTABLEREC
  size_t width;   // bytes
  ColumnType type;
};

// The column of that name (ASCII letters compared without regard to case),
// or null.
const Column* FindColumn(const char* name);

// Bytes of `value` that make up a valid value of `column`: the width for a
// fixed column, the text with its terminator for a text column. 0 when a
// text has no terminator within the field (`available` bounds the read).
size_t ColumnValueSize(const Column& column, const void* value, size_t available);

}  // namespace clientdb

#endif  // ROSTER_CONSOLE_CLIENTDB_COLUMNS_H_
