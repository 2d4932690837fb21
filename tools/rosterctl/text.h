// Text helpers of rosterctl: UTF-8 on the command line and in JSON, UTF-16
// in the record's fields, IP addresses in dotted form.
#ifndef ROSTER_TOOLS_ROSTERCTL_TEXT_H_
#define ROSTER_TOOLS_ROSTERCTL_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "roster/wintypes.h"

namespace rosterctl {

// A field of a packed record as a plain value: formatting and JSON take
// their arguments by reference, which must not bind to an unaligned member.
template <typename T>
constexpr T Val(T value) {
  return value;
}

// Strict UTF-8 to UTF-16; nullopt for text that is not UTF-8.
std::optional<std::u16string> Utf8ToUtf16(const std::string& utf8);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD and sets *lossy.
std::string Utf16ToUtf8(const std::u16string& utf16, bool* lossy = nullptr);

// A UTF-16 field of a packed record, read byte-wise up to its terminator or
// `units`, whichever comes first.
std::u16string ReadField16(const void* field, size_t units);
// Writes `text` and its terminator byte-wise and zeroes the rest of the
// field; the caller has checked that it fits.
void WriteField16(void* field, size_t units, const std::u16string& text);
// The same for the record's own narrow fields and computer names in UTF-8.
std::string FieldText(const WCHAR* field);
void SetFieldText(WCHAR* field, const std::string& utf8);
// An 8-bit field up to its terminator or its end.
std::string NarrowField(const char* field, size_t size);

// Dotted quad with the first number as the value's high byte, the way the
// console writes addresses ("10.0.0.1" is 0x0A000001); also a plain decimal
// or 0x-prefixed number.
std::optional<DWORD> ParseIp(const std::string& text);
std::string FormatIp(DWORD ip);

// Single-quoted for a shell line: nothing in it is read as shell syntax.
std::string ShellQuote(const std::string& text);

// Decimal or 0x-prefixed number in [0, max].
std::optional<uint64_t> ParseNumber(const std::string& text, uint64_t max);

}  // namespace rosterctl

#endif  // ROSTER_TOOLS_ROSTERCTL_TEXT_H_
