// The JSON form of CLIENTTABLEREC: one table of fields per sub-record, read
// and written by the same few routines.
#include "tools/rosterctl/record_json.h"

#include <fmt/core.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "tools/rosterctl/text.h"

// ReadUnsigned and DecodeField copy the first bytes of a 64-bit integer to and from narrower
// fields, which are its low bytes on a little-endian host alone. The bytes 34 12 of a two-byte
// field thus read as 0x1234.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "fields are copied as host integers");

namespace rosterctl {
namespace {

// Selects how a field is converted. A new kind needs a case in both EncodeField and DecodeField:
// without one the former yields null and the latter writes nothing.
enum class Kind {
  kText16,    // UTF-16 string in a fixed array
  kText8,     // 8-bit string in a fixed array
  kUnsigned,  // 1, 2, 4 or 8 bytes: values and bit sets alike
  kTime,      // CLIENTTIME
  kVersion,   // CLIENTVERSION: five words
  kBytes,     // a block, as hex
  kEntries,   // the agent's entry table: 40-byte blocks, as hex
  kStruct,    // a nested structure
};

// One entry drives both directions, so reading and writing cannot drift apart in name, place or
// size.
struct Field {
  const char* name;
  // Counted in bytes from the start of the structure that holds the member, not from the start of
  // the whole record; nested tables start again at 0.
  size_t offset;
  size_t size;
  Kind kind;
  // Set for kStruct entries, whose bytes are described by a table of their own.
  const Field* children = nullptr;
  size_t childCount = 0;
};

// The JSON key is the member's own name, so renaming a member in the structure also changes the
// JSON format.
#define ROSTER_FIELD(type, member, kind) \
  Field { #member, offsetof(type, member), sizeof(type::member), Kind::kind }

// Has to stand before kAgentFields, whose "ext" entry takes both its address and its length.
const Field kExtFields[] = {
    ROSTER_FIELD(CAEXTINFO, aEntry, kEntries),
    ROSTER_FIELD(CAEXTINFO, bExtByte, kUnsigned),
    ROSTER_FIELD(CAEXTINFO, dwExtFlags, kUnsigned),
    ROSTER_FIELD(CAEXTINFO, abExtReserved, kBytes),
};

// A member missing from its table does not show up in the JSON, is refused as an unknown field on
// input, and ends up as zero in a record read back, since decoding starts from a zeroed buffer.
const Field kAgentFields[] = {
    ROSTER_FIELD(CAINFO, szClientGUID, kText8),
    ROSTER_FIELD(CAINFO, wszComputerName, kText16),
    ROSTER_FIELD(CAINFO, wszDomainName, kText16),
    ROSTER_FIELD(CAINFO, wszUserName, kText16),
    ROSTER_FIELD(CAINFO, dwIPAddress, kUnsigned),
    ROSTER_FIELD(CAINFO, abAgentBlockA, kBytes),
    ROSTER_FIELD(CAINFO, dwClientType, kUnsigned),
    ROSTER_FIELD(CAINFO, dwAgentValueA, kUnsigned),
    ROSTER_FIELD(CAINFO, dwStatus, kUnsigned),
    ROSTER_FIELD(CAINFO, stLastConnection, kTime),
    ROSTER_FIELD(CAINFO, stAgentTimeA, kTime),
    ROSTER_FIELD(CAINFO, dwAgentFlagsA, kUnsigned),
    ROSTER_FIELD(CAINFO, dwfOfflineTask, kUnsigned),
    ROSTER_FIELD(CAINFO, wGroupID, kUnsigned),
    ROSTER_FIELD(CAINFO, wPolicyID, kUnsigned),
    ROSTER_FIELD(CAINFO, verAgentA, kVersion),
    ROSTER_FIELD(CAINFO, dwAgentValueB, kUnsigned),
    ROSTER_FIELD(CAINFO, stAgentTimeB, kTime),
    ROSTER_FIELD(CAINFO, stAgentTimeC, kTime),
    ROSTER_FIELD(CAINFO, stAgentTimeD, kTime),
    ROSTER_FIELD(CAINFO, bAgentByteA, kUnsigned),
    ROSTER_FIELD(CAINFO, bAgentByteB, kUnsigned),
    Field{"ext", offsetof(CAINFO, ext), sizeof(CAEXTINFO), Kind::kStruct, kExtFields,
          std::size(kExtFields)},
    ROSTER_FIELD(CAINFO, bAgentByteC, kUnsigned),
    ROSTER_FIELD(CAINFO, qwAgentValue, kUnsigned),
    ROSTER_FIELD(CAINFO, dwAgentValueC, kUnsigned),
    ROSTER_FIELD(CAINFO, bAgentByteD, kUnsigned),
    ROSTER_FIELD(CAINFO, verAgentB, kVersion),
    ROSTER_FIELD(CAINFO, bAgentByteE, kUnsigned),
    ROSTER_FIELD(CAINFO, bAgentByteF, kUnsigned),
    ROSTER_FIELD(CAINFO, abAgentReserved, kBytes),
    ROSTER_FIELD(CAINFO, bAgentByteG, kUnsigned),
};

const Field kOSFields[] = {
    ROSTER_FIELD(OSINFO, wOSValueA, kUnsigned),   ROSTER_FIELD(OSINFO, wszOSVersion, kText16),
    ROSTER_FIELD(OSINFO, abOSBlockA, kBytes),     ROSTER_FIELD(OSINFO, stOSTimeA, kTime),
    ROSTER_FIELD(OSINFO, dwOSValueA, kUnsigned),  ROSTER_FIELD(OSINFO, dwOSValueB, kUnsigned),
    ROSTER_FIELD(OSINFO, wszMailClient, kText16), ROSTER_FIELD(OSINFO, verMailClient, kVersion),
    ROSTER_FIELD(OSINFO, wszBrowser, kText16),    ROSTER_FIELD(OSINFO, verBrowser, kVersion),
    ROSTER_FIELD(OSINFO, wOSValueB, kUnsigned),   ROSTER_FIELD(OSINFO, wOSValueC, kUnsigned),
    ROSTER_FIELD(OSINFO, abOSReserved, kBytes),
};

const Field kAVFields[] = {
    ROSTER_FIELD(AVINFO, wAVFlags, kUnsigned),
    ROSTER_FIELD(AVINFO, abAVBlockA, kBytes),
    ROSTER_FIELD(AVINFO, wszProductName, kText16),
    ROSTER_FIELD(AVINFO, verProduct, kVersion),
    ROSTER_FIELD(AVINFO, stAVTimeA, kTime),
    ROSTER_FIELD(AVINFO, stLastUpdate, kTime),
    ROSTER_FIELD(AVINFO, stAVTimeB, kTime),
    ROSTER_FIELD(AVINFO, stAVTimeC, kTime),
    ROSTER_FIELD(AVINFO, stAVTimeD, kTime),
    ROSTER_FIELD(AVINFO, dwAVFlagsA, kUnsigned),
    ROSTER_FIELD(AVINFO, abAVBlockB, kBytes),
    ROSTER_FIELD(AVINFO, szVirusLogFile, kText8),
    ROSTER_FIELD(AVINFO, dwPrevVirusCount, kUnsigned),
    ROSTER_FIELD(AVINFO, dwNewVirusCount, kUnsigned),
    ROSTER_FIELD(AVINFO, dwAVFlagsB, kUnsigned),
    ROSTER_FIELD(AVINFO, abAVReserved, kBytes),
};

#undef ROSTER_FIELD

// Ties a sub-record's JSON name to its place in the record and to its field table. The single
// sub-record functions ignore the offset, as they are handed the sub-record itself.
struct SubRecordTable {
  const char* name;
  size_t offset;  // in CLIENTTABLEREC
  size_t size;
  const Field* fields;
  size_t count;
};

// TableOf uses the SubRecord value as an index, so the order here must follow the values of that
// enumeration.
const SubRecordTable kSubRecords[] = {
    {"caInfo", offsetof(CLIENTTABLEREC, caInfo), sizeof(CAINFO), kAgentFields,
     std::size(kAgentFields)},
    {"osInfo", offsetof(CLIENTTABLEREC, osInfo), sizeof(OSINFO), kOSFields, std::size(kOSFields)},
    {"avInfo", offsetof(CLIENTTABLEREC, avInfo), sizeof(AVINFO), kAVFields, std::size(kAVFields)},
};

const SubRecordTable& TableOf(SubRecord part) { return kSubRecords[static_cast<int>(part)]; }

// The path leads to the value at fault, for example "caInfo.ext.aEntry[3]". Being noreturn, it
// lets callers go on as if the check had passed.
[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw RecordJsonError(path + ": " + what);
}

// ---- Hex blocks ---------------------------------------------------------

std::string ToHex(const uint8_t* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Two digits per byte, the high half first: 0x3F becomes "3f". Output is in lower case, while
  // HexDigit takes both cases.
  std::string out(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return out;
}

// Gives -1 for a character that is no hex digit, which FromHex checks before it combines the
// halves.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A hex text of at most `n` bytes (exactly `n` when `exact`); the rest of
// the block is zero.
void FromHex(const Json& j, const std::string& path, uint8_t* out, size_t n, bool exact) {
  if (!j.is_string()) Fail(path, "expected a hex string");
  const std::string& s = j.get_ref<const std::string&>();
  if (s.size() % 2 != 0) Fail(path, "hex text of odd length");
  // Lengths are checked before anything is written. For a block of 4 bytes, "0a0b" is accepted
  // without `exact` and gives 0a 0b 00 00, while five bytes are refused either way.
  if (s.size() > 2 * n) {
    Fail(path, std::to_string(s.size() / 2) + " bytes do not fit " + std::to_string(n));
  }
  if (exact && s.size() != 2 * n) Fail(path, "expected " + std::to_string(n) + " bytes of hex");
  std::memset(out, 0, n);
  for (size_t i = 0; i < s.size() / 2; ++i) {
    const int hi = HexDigit(s[2 * i]);
    const int lo = HexDigit(s[2 * i + 1]);
    // By now part of the block may be written. That does not reach the caller's record, because
    // the public functions decode into a local buffer and copy it out at the end.
    if (hi < 0 || lo < 0) Fail(path, "not a hex text");
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
}

// ---- Numbers ------------------------------------------------------------

uint64_t ReadUnsigned(const uint8_t* p, size_t size) {
  // Starting from zero matters: a field narrower than 8 bytes fills just the low bytes. The size
  // must not exceed 8.
  uint64_t v = 0;
  std::memcpy(&v, p, size);
  return v;
}

// A size of 2 gives (1 << 16) - 1 = 65535. Eight bytes are a case of their own because shifting a
// 64-bit value by 64 is undefined.
uint64_t MaxOf(size_t size) { return size >= 8 ? UINT64_MAX : (uint64_t{1} << (8 * size)) - 1; }

uint64_t NumberFrom(const Json& j, const std::string& path, uint64_t max) {
  // Tested first because a negative number is also an integer to the JSON library and would turn
  // into a huge value when read as uint64_t.
  if (j.is_number_integer() && !j.is_number_unsigned() && j.get<int64_t>() < 0) {
    Fail(path, "a negative number");
  }
  // Refuses floating-point values too, even whole ones such as 1.0.
  if (!j.is_number_integer()) Fail(path, "expected a whole number");
  const uint64_t v = j.get<uint64_t>();
  if (v > max) Fail(path, std::to_string(v) + " does not fit " + std::to_string(max));
  return v;
}

// ---- Texts --------------------------------------------------------------

struct Text16 {
  std::u16string text;  // up to the terminator or the end of the array
  bool clean;           // terminated, zeros behind it, no unpaired surrogate
};

// Decides whether the plain text is enough to rebuild the array byte for byte; `units` counts
// 16-bit units, not bytes.
Text16 LookAt16(const uint8_t* p, size_t units) {
  Text16 t{ReadField16(p, units), true};
  // A text as long as the array leaves no room for a terminator.
  if (t.text.size() == units) t.clean = false;
  // Starts at the first byte behind the terminator: a text of 3 units has its terminator in bytes
  // 6 and 7, so the check begins at 8. Any leftover there would be lost if just the text were
  // kept.
  for (size_t i = 2 * (t.text.size() + 1); i < 2 * units && t.clean; ++i) {
    if (p[i] != 0) t.clean = false;
  }
  // An unpaired surrogate has no UTF-8 form, so the converted text could not bring the original
  // units back.
  bool lossy = false;
  Utf16ToUtf8(t.text, &lossy);
  if (lossy) t.clean = false;
  return t;
}

// The range is 0x20 to 0x7E; Text8Of shows other bytes as a replacement, and Decode8 refuses them
// in plain text.
bool Printable8(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// The text of an 8-bit field as JSON shows it: printable ASCII as it is,
// every other byte as U+FFFD.
std::string Text8Of(const uint8_t* p, size_t n, bool* clean) {
  std::string out;
  size_t i = 0;
  *clean = true;
  for (; i < n && p[i] != 0; ++i) {
    if (Printable8(p[i])) {
      out.push_back(static_cast<char>(p[i]));
    } else {
      // The UTF-8 bytes of U+FFFD. Several byte values end up as the same mark, so the text no
      // longer tells what was stored.
      out += "\xEF\xBF\xBD";
      *clean = false;
    }
  }
  // Reaching the end means there was no terminator. Otherwise the bytes behind it must be zero: 41
  // 42 00 00 is a clean "AB", while 41 00 42 00 reads as "A" but is not clean.
  if (i == n) *clean = false;
  for (size_t k = i + 1; k < n && *clean; ++k) {
    if (p[k] != 0) *clean = false;
  }
  return out;
}

// A string field as {"text", "raw"}: raw holds the whole array; text, when
// given too, must be what raw reads as.
bool RawTextForm(const Json& j, const std::string& path, uint8_t* out, size_t size,
                 std::string* textOnly) {
  // True means that `out` has been filled from raw and the caller has just to compare the texts.
  // False on an object means that there was no raw and that textOnly holds the text to be stored.
  if (!j.is_object()) return false;
  for (const auto& item : j.items()) {
    if (item.key() != "text" && item.key() != "raw") Fail(path + "." + item.key(), "unknown field");
  }
  const bool hasText = j.contains("text");
  if (hasText && !j["text"].is_string()) Fail(path + ".text", "expected a string");
  if (!j.contains("raw")) {
    if (!hasText) Fail(path, "expected \"text\" or \"raw\"");
    *textOnly = j["text"].get<std::string>();
    return false;
  }
  // Here the length must match exactly, since raw stands for the whole array and a short one would
  // hide a mistake behind zero filling.
  FromHex(j["raw"], path + ".raw", out, size, true);
  return true;
}

// A clean field becomes a plain string. Any other also carries its bytes in raw, so that Decode16
// can restore leftovers and broken characters exactly.
Json Encode16(const uint8_t* p, size_t size) {
  const Text16 t = LookAt16(p, size / 2);
  if (t.clean) return Utf16ToUtf8(t.text);
  Json j;
  j["text"] = Utf16ToUtf8(t.text);
  j["raw"] = ToHex(p, size);
  return j;
}

void Decode16(const Json& j, const std::string& path, uint8_t* out, size_t size) {
  std::string text;
  if (j.is_object()) {
    if (RawTextForm(j, path, out, size, &text)) {
      // Raw has already been written to `out`, so the text is compared with what those bytes read
      // back as. Editing one of the two and forgetting the other is thereby reported instead of
      // silently dropped.
      if (j.contains("text") &&
          j["text"].get<std::string>() != Utf16ToUtf8(LookAt16(out, size / 2).text)) {
        Fail(path, "text and raw disagree");
      }
      return;
    }
  } else if (j.is_string()) {
    text = j.get<std::string>();
  } else {
    Fail(path, "expected a string");
  }
  const auto wide = Utf8ToUtf16(text);
  if (!wide) Fail(path, "not UTF-8");
  // A NUL inside the text would act as the terminator, and the rest would be cut off when the
  // field is read.
  if (wide->find(u'\0') != std::u16string::npos) Fail(path, "holds a NUL character");
  // One unit is kept for the terminator: an array of 32 bytes holds 16 units and takes at most 15.
  // A character outside the basic plane uses two units.
  if (wide->size() > size / 2 - 1) {
    Fail(path,
         std::to_string(wide->size()) + " UTF-16 units do not fit " + std::to_string(size / 2 - 1));
  }
  WriteField16(out, size / 2, *wide);
}

// The 8-bit counterpart of Encode16, with the same two forms.
Json Encode8(const uint8_t* p, size_t size) {
  bool clean = false;
  const std::string text = Text8Of(p, size, &clean);
  if (clean) return text;
  Json j;
  j["text"] = text;
  j["raw"] = ToHex(p, size);
  return j;
}

void Decode8(const Json& j, const std::string& path, uint8_t* out, size_t size) {
  std::string text;
  if (j.is_object()) {
    if (RawTextForm(j, path, out, size, &text)) {
      bool clean = false;
      if (j.contains("text") && j["text"].get<std::string>() != Text8Of(out, size, &clean)) {
        Fail(path, "text and raw disagree");
      }
      return;
    }
  } else if (j.is_string()) {
    text = j.get<std::string>();
  } else {
    Fail(path, "expected a string");
  }
  // The replacement mark that Text8Of puts out is refused here as well, so a text that lost bytes
  // cannot be stored without its raw form.
  for (char c : text) {
    if (!Printable8(static_cast<unsigned char>(c))) {
      Fail(path, "only printable ASCII characters (else give \"raw\")");
    }
  }
  // Leaves one byte for the terminator, which the memset below supplies together with the zero
  // tail that makes the field read back as clean.
  if (text.size() > size - 1) {
    Fail(path, std::to_string(text.size()) + " characters do not fit " + std::to_string(size - 1));
  }
  std::memset(out, 0, size);
  std::memcpy(out, text.data(), text.size());
}

// ---- Times --------------------------------------------------------------

constexpr const char* kTimeWordNames[] = {"year",   "month",  "dayOfWeek",    "day",     "hour",
                                          "minute", "second", "milliseconds", "reserved"};
constexpr size_t kTimeWords = std::size(kTimeWordNames);
// DecodeTime and EncodeTime copy the nine words as one block, so their total must be exactly the
// size of the structure.
static_assert(kTimeWords * 2 == sizeof(CLIENTTIME));

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; ValidDate tests that before it calls.
unsigned DaysIn(unsigned y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// 0 is Sunday, as SYSTEMTIME counts.
unsigned DayOfWeek(unsigned y, unsigned m, unsigned d) {
  static constexpr unsigned kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count as part of the year before, which puts the leap day at the year's
  // end. For 2025-01-31 y becomes 2024: 2024 + 506 - 20 + 5 + 0 + 31 = 2546, and 2546 % 7 = 5, a
  // Friday.
  if (m < 3) y -= 1;
  return (y + y / 4 - y / 100 + y / 400 + kOffsets[m - 1] + d) % 7;
}

// year, month, day, hour, minute, second, milliseconds: what the ISO text
// carries.
struct DateWords {
  unsigned v[7];
};

// The order of the tests matters: the month is checked before DaysIn uses it as an index. Second
// 60 is refused, so leap seconds do not pass.
bool ValidDate(const DateWords& w) {
  return w.v[0] >= 1 && w.v[0] <= 9999 && w.v[1] >= 1 && w.v[1] <= 12 && w.v[2] >= 1 &&
         w.v[2] <= DaysIn(w.v[0], w.v[1]) && w.v[3] < 24 && w.v[4] < 60 && w.v[5] < 60 &&
         w.v[6] < 1000;
}

// Leaves out word 2 (day of week) and word 8 (reserved), which the ISO text cannot carry.
DateWords DateOf(const uint16_t* words) {
  return {{words[0], words[1], words[3], words[4], words[5], words[6], words[7]}};
}

std::optional<DateWords> ParseIsoDate(const std::string& s) {
  DateWords w{};
  int used = 0;
  // %n stores how many characters were consumed and does not count toward the 6. Requiring 19
  // refuses shortened numbers: "2025-1-31T14:05:09" has all six but uses just 18 characters.
  if (std::sscanf(s.c_str(), "%4u-%2u-%2uT%2u:%2u:%2u%n", &w.v[0], &w.v[1], &w.v[2], &w.v[3],
                  &w.v[4], &w.v[5], &used) != 6 ||
      used != 19) {
    return std::nullopt;
  }
  // What follows must be a dot and exactly three digits, so ".123" is 123 milliseconds and ".5" is
  // refused. Without a fraction the milliseconds stay 0 from the initialisation.
  if (s.size() > 19) {
    if (s.size() != 23 || s[19] != '.' || s.find_first_not_of("0123456789", 20) != s.npos) {
      return std::nullopt;
    }
    w.v[6] = static_cast<unsigned>(std::stoul(s.substr(20)));
  }
  if (!ValidDate(w)) return std::nullopt;
  return w;
}

Json EncodeTime(const uint8_t* p) {
  uint16_t words[kTimeWords];
  std::memcpy(words, p, sizeof(words));
  Json j;
  const DateWords d = DateOf(words);
  // Words that form no calendar date, such as an all-zero time with its month 0, get a null date.
  // The words are written in either case, because they alone keep the day of week and the reserved
  // word.
  if (ValidDate(d)) {
    j["date"] = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", d.v[0], d.v[1], d.v[2],
                            d.v[3], d.v[4], d.v[5], d.v[6]);
  } else {
    j["date"] = nullptr;
  }
  j["words"] = Json::array();
  for (uint16_t w : words) j["words"].push_back(w);
  return j;
}

// A time is its ISO date, or {"date", "words"}: either alone is enough (a
// date alone gets its day of week and a zero reserved word); both must
// agree.
void DecodeTime(const Json& j, const std::string& path, uint8_t* out) {
  const Json* date = nullptr;
  const Json* wordsJson = nullptr;
  if (j.is_string()) {
    date = &j;
  } else if (j.is_object()) {
    for (const auto& item : j.items()) {
      if (item.key() != "date" && item.key() != "words") {
        Fail(path + "." + item.key(), "unknown field");
      }
    }
    // A null date counts as absent, so that what EncodeTime writes for an invalid time can be read
    // back from its words.
    if (j.contains("date") && !j["date"].is_null()) date = &j["date"];
    if (j.contains("words")) wordsJson = &j["words"];
    if (!date && !wordsJson) Fail(path, "expected \"date\" or \"words\"");
  } else {
    Fail(path, "expected an ISO date or {\"date\", \"words\"}");
  }
  uint16_t words[kTimeWords] = {};
  std::optional<DateWords> parsed;
  if (date) {
    // Names the value at fault: the field itself when it is a bare string, its "date" member when
    // it is an object.
    const std::string where = date == &j ? path : path + ".date";
    if (!date->is_string()) Fail(where, "expected an ISO date text");
    parsed = ParseIsoDate(date->get<std::string>());
    if (!parsed) Fail(where, "not a date of the form 2025-01-31T14:05:09[.123]");
  }
  if (wordsJson) {
    if (!wordsJson->is_array() || wordsJson->size() != kTimeWords) {
      Fail(path + ".words",
           "expected 9 numbers (year, month, dayOfWeek, day, hour, minute, "
           "second, milliseconds, reserved)");
    }
    for (size_t i = 0; i < kTimeWords; ++i) {
      // The limit of 0xFFFF makes the narrowing cast lossless. The words need not form a valid
      // date, so odd stored times survive a round trip.
      words[i] = static_cast<uint16_t>(
          NumberFrom((*wordsJson)[i], path + ".words[" + std::to_string(i) + "]", 0xFFFF));
    }
    if (parsed) {
      // Compares just the seven values both forms have. Day of week and reserved word are taken
      // from the words as they are, without a check against the date.
      const DateWords fromWords = DateOf(words);
      if (std::memcmp(fromWords.v, parsed->v, sizeof(parsed->v)) != 0) {
        Fail(path, "date and words disagree");
      }
    }
  } else {
    // Safe to dereference: without words there must have been a date, and a date that failed to
    // parse has already thrown.
    const DateWords& d = *parsed;
    words[0] = static_cast<uint16_t>(d.v[0]);
    words[1] = static_cast<uint16_t>(d.v[1]);
    words[2] = static_cast<uint16_t>(DayOfWeek(d.v[0], d.v[1], d.v[2]));
    // Shifted by one to step over the day of week: the day, v[2], goes to words[3] and the
    // milliseconds, v[6], to words[7]. words[8] keeps its zero.
    for (int i = 2; i < 7; ++i) words[i + 1] = static_cast<uint16_t>(d.v[i]);
  }
  std::memcpy(out, words, sizeof(words));
}

// ---- Generic walk -------------------------------------------------------

Json EncodeFields(const Field* fields, size_t count, const uint8_t* base);
// Declared ahead because a kStruct field leads from the single-field functions back into these,
// which is how nested structures are walked.
void DecodeFields(const Field* fields, size_t count, const Json& j, const std::string& path,
                  uint8_t* base);

Json EncodeField(const Field& f, const uint8_t* p) {
  switch (f.kind) {
    case Kind::kText16:
      return Encode16(p, f.size);
    case Kind::kText8:
      return Encode8(p, f.size);
    case Kind::kUnsigned:
      return ReadUnsigned(p, f.size);
    case Kind::kTime:
      return EncodeTime(p);
    case Kind::kVersion: {
      Json j = Json::array();
      // Each version part is a 16-bit word, so the array has half as many numbers as the field has
      // bytes.
      for (size_t i = 0; i < f.size / 2; ++i) j.push_back(ReadUnsigned(p + 2 * i, 2));
      return j;
    }
    case Kind::kBytes:
      return ToHex(p, f.size);
    case Kind::kEntries: {
      Json j = Json::array();
      // Writes each slot of the table, also the zero ones; on input the array may be shorter.
      for (size_t i = 0; i < f.size / sizeof(AGENTENTRY); ++i) {
        j.push_back(ToHex(p + i * sizeof(AGENTENTRY), sizeof(AGENTENTRY)));
      }
      return j;
    }
    case Kind::kStruct:
      return EncodeFields(f.children, f.childCount, p);
  }
  return nullptr;
}

void DecodeField(const Field& f, const Json& j, const std::string& path, uint8_t* p) {
  switch (f.kind) {
    case Kind::kText16:
      Decode16(j, path, p, f.size);
      return;
    case Kind::kText8:
      Decode8(j, path, p, f.size);
      return;
    case Kind::kUnsigned: {
      // MaxOf limits the value to what the field can hold, so copying just its low bytes loses
      // nothing. A one-byte field accepts up to 255.
      const uint64_t v = NumberFrom(j, path, MaxOf(f.size));
      std::memcpy(p, &v, f.size);
      return;
    }
    case Kind::kTime:
      DecodeTime(j, path, p);
      return;
    case Kind::kVersion: {
      const size_t n = f.size / 2;
      // Unlike the entry table, a version must come with all its parts.
      if (!j.is_array() || j.size() != n) Fail(path, "expected " + std::to_string(n) + " numbers");
      for (size_t i = 0; i < n; ++i) {
        const uint64_t v = NumberFrom(j[i], path + "[" + std::to_string(i) + "]", 0xFFFF);
        std::memcpy(p + 2 * i, &v, 2);
      }
      return;
    }
    case Kind::kBytes:
      // A shorter hex text is accepted here and the rest of the block becomes zero.
      FromHex(j, path, p, f.size, false);
      return;
    case Kind::kEntries: {
      const size_t n = f.size / sizeof(AGENTENTRY);
      if (!j.is_array()) Fail(path, "expected an array of hex strings");
      if (j.size() > n)
        Fail(path, std::to_string(j.size()) + " entries do not fit " + std::to_string(n));
      // Clears the whole table first, so slots beyond the given entries are zero. Each entry may
      // itself be shorter than its slot.
      std::memset(p, 0, f.size);
      for (size_t i = 0; i < j.size(); ++i) {
        FromHex(j[i], path + "[" + std::to_string(i) + "]", p + i * sizeof(AGENTENTRY),
                sizeof(AGENTENTRY), false);
      }
      return;
    }
    case Kind::kStruct:
      DecodeFields(f.children, f.childCount, j, path, p);
      return;
  }
}

Json EncodeFields(const Field* fields, size_t count, const uint8_t* base) {
  Json j = Json::object();
  for (size_t i = 0; i < count; ++i)
    j[fields[i].name] = EncodeField(fields[i], base + fields[i].offset);
  return j;
}

void DecodeFields(const Field* fields, size_t count, const Json& j, const std::string& path,
                  uint8_t* base) {
  if (!j.is_object()) Fail(path, "expected an object");
  // Walks the input and not the table: a misspelt key is an error, while a field that is not given
  // keeps what `base` holds, which is zero because both public readers start from a zeroed buffer.
  for (const auto& item : j.items()) {
    const Field* f = nullptr;
    for (size_t i = 0; i < count && !f; ++i) {
      if (item.key() == fields[i].name) f = &fields[i];
    }
    const std::string where = path + "." + item.key();
    if (!f) Fail(where, "unknown field");
    // The path grows with each level, so an error deep inside still names its full place, such as
    // "caInfo.ext.bExtByte".
    DecodeField(*f, item.value(), where, base + f->offset);
  }
}

}  // namespace

const char* SubRecordName(SubRecord part) { return TableOf(part).name; }

// `data` must point at the sub-record that `part` names; its type is not checked.
Json SubRecordToJson(SubRecord part, const void* data) {
  const SubRecordTable& t = TableOf(part);
  return EncodeFields(t.fields, t.count, static_cast<const uint8_t*>(data));
}

Json RecordToJson(const CLIENTTABLEREC& rec) {
  Json j = Json::object();
  // The tables' offsets count bytes, hence the view of the record as a byte array.
  const auto* base = reinterpret_cast<const uint8_t*>(&rec);
  for (const SubRecordTable& t : kSubRecords) {
    j[t.name] = EncodeFields(t.fields, t.count, base + t.offset);
  }
  return j;
}

// Replaces the sub-record as a whole and does not merge: fields missing from the JSON become zero,
// and an empty object clears it all.
void SubRecordFromJson(SubRecord part, const Json& json, void* data) {
  const SubRecordTable& t = TableOf(part);
  // Sized for CAINFO, the largest of the three, as the assertion below makes sure; just t.size
  // bytes are copied out. Decoding here first leaves `data` untouched when something throws.
  uint8_t local[sizeof(CAINFO)] = {};
  static_assert(sizeof(CAINFO) >= sizeof(OSINFO) && sizeof(CAINFO) >= sizeof(AVINFO));
  DecodeFields(t.fields, t.count, json, t.name, local);
  std::memcpy(data, local, t.size);
}

// Works like SubRecordFromJson for the whole record: a sub-record that is not given becomes zero,
// and `rec` changes only after the complete input has been accepted.
void RecordFromJson(const Json& json, CLIENTTABLEREC* rec) {
  if (!json.is_object()) Fail("record", "expected an object with caInfo, osInfo and avInfo");
  uint8_t local[sizeof(CLIENTTABLEREC)] = {};
  for (const auto& item : json.items()) {
    const SubRecordTable* t = nullptr;
    for (const SubRecordTable& s : kSubRecords) {
      if (item.key() == s.name) t = &s;
    }
    if (!t) Fail(item.key(), "unknown field");
    // The name from the table starts the path, and the offset places the sub-record within the
    // buffer.
    DecodeFields(t->fields, t->count, item.value(), t->name, local + t->offset);
  }
  std::memcpy(static_cast<void*>(rec), local, sizeof(local));
}

Json ParseJsonText(const std::string& text) {
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 5: ..."
    std::string what = e.what();
    // Drops the library's bracketed prefix; if the phrase is not found, the whole message is kept.
    // Rethrowing as RecordJsonError gives callers one exception type for malformed text and for
    // wrong fields.
    const size_t at = what.find("parse error");
    throw RecordJsonError("malformed JSON: " + (at == what.npos ? what : what.substr(at)));
  }
}

}  // namespace rosterctl
