// What the client database double derives from a record's bytes, as the
// library documents it (console/clientdb/README.md): the fields of the
// by-column calls, and the wall-clock seconds of the dashboard's age.
#ifndef ROSTER_TESTS_DOUBLES_CLIENTDB_DOUBLE_FIELDS_H_
#define ROSTER_TESTS_DOUBLES_CLIENTDB_DOUBLE_FIELDS_H_

#include <cstddef>
#include <cstdint>
#include <optional>

#include "roster/record.h"

namespace roster_test {

enum class FieldForm { kFixed, kText8, kText16 };

struct ColumnField {
  const char* name;
  size_t offset;  // in CLIENTTABLEREC
  size_t width;   // bytes
  FieldForm form;
};

// The column of that name, ASCII letters in any case; null for any other.
const ColumnField* FindColumnField(const char* name);

// The bytes of `value` that are a whole value of `column` when at most
// `available` may be read: the width of a fixed column, a text with its
// terminator within the field. 0 when there is none.
size_t ColumnValueBytes(const ColumnField& column, const void* value, size_t available);

// A calendar time as seconds counted as if it were UTC, out-of-range fields
// carrying over; empty outside 1970-01-01 to 3000-12-31.
std::optional<int64_t> WallClockSeconds(const SYSTEMTIME& time);

// The local time now on that scale, daylight saving time not in effect.
int64_t WallClockNow();

}  // namespace roster_test

#endif  // ROSTER_TESTS_DOUBLES_CLIENTDB_DOUBLE_FIELDS_H_
