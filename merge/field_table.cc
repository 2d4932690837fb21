// The rows of the merge, in merge order. Several fields that share a rule
// still get a row each: they are compared and copied separately.
#include "merge/field_table.h"

#include <cstddef>

namespace roster::merge {
namespace {

// Record offset and width of a member.
#define AT(member) offsetof(CLIENTTABLEREC, member), sizeof(CLIENTTABLEREC{}.member)

// A single value of any shape, number, byte block, time or version, merged by byte comparison. If
// only the minute of a 16-byte time differs between the two reports, MergeValue copies all 16
// bytes, so the stored record never holds a mix of two times. AT supplies both offset and width.
constexpr FieldRow V(SubRecord sub, size_t offset, size_t width) {
  // The casts are required: brace initialisation rejects narrowing a size_t parameter to 16 bits.
  return {sub,
          static_cast<uint16_t>(offset),
          static_cast<uint16_t>(width),
          1,
          Rule::kValue,
          0,
          nullptr,
          Marker::kNone};
}
// The text is the message MergeString traces when the new string does not fit; the string still
// counts as changed then, so a marker's flag is raised all the same.
constexpr FieldRow S(SubRecord sub, size_t offset, size_t width, const char* text,
                     Marker marker = Marker::kNone) {
  return {
      sub,   static_cast<uint16_t>(offset), static_cast<uint16_t>(width), 1, Rule::kString, 0, text,
      marker};
}
// Only bits that differ between the two reports and lie in the mask reach the stored value. With
// old 0010, new 1000, stored 0011 and all four bits defined, bit 1 is cleared and bit 3 set,
// giving 1001; stored bit 0 survives because the reports agree on it.
constexpr FieldRow B(SubRecord sub, size_t offset, size_t width, uint64_t bits,
                     Marker marker = Marker::kNone) {
  return {sub,
          static_cast<uint16_t>(offset),
          static_cast<uint16_t>(width),
          1,
          Rule::kBits,
          bits,
          nullptr,
          marker};
}
// `count` elements of `width` bytes each, each merged as a whole value.
constexpr FieldRow Each(SubRecord sub, size_t offset, size_t width, size_t count) {
  // An entry that differs replaces just itself, so stored changes in its neighbours survive; one V
  // row over the whole array would overwrite them all.
  return {sub,
          static_cast<uint16_t>(offset),
          static_cast<uint16_t>(width),
          static_cast<uint8_t>(count),
          Rule::kValue,
          0,
          nullptr,
          Marker::kNone};
}

// MergeSubRecord picks rows by this tag, and merge.cc calls it once per sub-record, so row order
// matters only within a sub-record.
constexpr SubRecord kAgent = SubRecord::kAgent;
constexpr SubRecord kAV = SubRecord::kAV;
constexpr SubRecord kOS = SubRecord::kOS;

// clang-format off
constexpr FieldRow kRows[] = {
    // Agent sub-record.
    S(kAgent, AT(caInfo.wszComputerName), "StringCchCopy failed (wszComputerName)."),
    S(kAgent, AT(caInfo.wszDomainName),   "StringCchCopy failed (wszDomainName)."),
    S(kAgent, AT(caInfo.wszUserName),     "StringCchCopy failed (wszUserName)."),
    V(kAgent, AT(caInfo.bAgentByteF)),
    V(kAgent, AT(caInfo.dwIPAddress)),
    V(kAgent, AT(caInfo.abAgentBlockA)),
    B(kAgent, AT(caInfo.dwClientType), CT_MERGED_BITS),
    V(kAgent, AT(caInfo.dwAgentValueA)),
    B(kAgent, AT(caInfo.dwStatus), CS_DEFINED_BITS, Marker::kStatus),
    V(kAgent, AT(caInfo.stLastConnection)),
    V(kAgent, AT(caInfo.stAgentTimeA)),
    B(kAgent, AT(caInfo.dwAgentFlagsA), AGENT_FLAGS_A_DEFINED_BITS),
    B(kAgent, AT(caInfo.dwfOfflineTask), AS_OFFLINE_PENDING_TASK_DEFINED_BITS, Marker::kOfflineTask),
    V(kAgent, AT(caInfo.wGroupID)),
    V(kAgent, AT(caInfo.wPolicyID)),
    V(kAgent, AT(caInfo.verAgentA)),
    V(kAgent, AT(caInfo.dwAgentValueB)),
    V(kAgent, AT(caInfo.stAgentTimeB)),
    V(kAgent, AT(caInfo.stAgentTimeC)),
    V(kAgent, AT(caInfo.stAgentTimeD)),
    V(kAgent, AT(caInfo.bAgentByteA)),
    V(kAgent, AT(caInfo.bAgentByteB)),
    Each(kAgent, offsetof(CLIENTTABLEREC, caInfo.ext.aEntry), sizeof(AGENTENTRY), AGENT_ENTRY_COUNT),
    V(kAgent, AT(caInfo.ext.bExtByte)),
    B(kAgent, AT(caInfo.ext.dwExtFlags), EXT_FLAGS_DEFINED_BITS),
    V(kAgent, AT(caInfo.bAgentByteC)),
    V(kAgent, AT(caInfo.qwAgentValue)),
    V(kAgent, AT(caInfo.dwAgentValueC)),
    V(kAgent, AT(caInfo.bAgentByteD)),
    V(kAgent, AT(caInfo.verAgentB)),
    V(kAgent, AT(caInfo.bAgentByteE)),
    V(kAgent, AT(caInfo.bAgentByteG)),
    // AV sub-record.
    V(kAV, AT(avInfo.wAVFlags)),
    V(kAV, AT(avInfo.abAVBlockA)),
    S(kAV, AT(avInfo.wszProductName), "StringCchCopy failed (wszProductName)."),
    V(kAV, AT(avInfo.verProduct)),
    V(kAV, AT(avInfo.stAVTimeA)),
    V(kAV, AT(avInfo.stLastUpdate)),
    V(kAV, AT(avInfo.stAVTimeB)),
    V(kAV, AT(avInfo.stAVTimeC)),
    V(kAV, AT(avInfo.stAVTimeD)),
    B(kAV, AT(avInfo.dwAVFlagsA), AV_FLAGS_A_DEFINED_BITS),
    V(kAV, AT(avInfo.abAVBlockB)),
    V(kAV, AT(avInfo.szVirusLogFile)),  // 14 bytes, not a string
    V(kAV, AT(avInfo.dwPrevVirusCount)),
    V(kAV, AT(avInfo.dwNewVirusCount)),
    B(kAV, AT(avInfo.dwAVFlagsB), AV_FLAGS_B_DEFINED_BITS),
    // OS sub-record.
    V(kOS, AT(osInfo.wOSValueA)),
    S(kOS, AT(osInfo.wszOSVersion), "StringCchCopy failed (wszOSVersion).", Marker::kOSVersion),
    V(kOS, AT(osInfo.abOSBlockA)),
    V(kOS, AT(osInfo.stOSTimeA)),
    V(kOS, AT(osInfo.dwOSValueA)),
    V(kOS, AT(osInfo.dwOSValueB)),
    S(kOS, AT(osInfo.wszMailClient), "StringCchCopy failed (wszMailClient)."),
    V(kOS, AT(osInfo.verMailClient)),
    S(kOS, AT(osInfo.wszBrowser), "StringCchCopy failed (wszBrowser)."),
    V(kOS, AT(osInfo.verBrowser)),
    V(kOS, AT(osInfo.wOSValueB)),
    V(kOS, AT(osInfo.wOSValueC)),
};

// The first member is a bit index, not a mask. Each text is a format string for exactly one 64-bit
// value. If a stored 0 gains bits 36 and 37, the first line shows 68719476736 and the second
// 206158430208.
constexpr TaskBitText kTaskTexts[] = {
    {36, "After AS_OFFLINE_PENDING_TASK_UM_OPT_CHANGED_BY_GUID ORing clientRec.caInfo.dwfOfflineTask:%llu",
         "After AS_OFFLINE_PENDING_TASK_UM_OPT_CHANGED_BY_GUID Negation clientRec.caInfo.dwfOfflineTask:%llu"},
    {37, "After AS_OFFLINE_PENDING_TASK_UM_SCHEDULER_CHANGED_BY_GUID ORing clientRec.caInfo.dwfOfflineTask:%llu",
         "After AS_OFFLINE_PENDING_TASK_UM_SCHEDULER_CHANGED_BY_GUID Negation clientRec.caInfo.dwfOfflineTask:%llu"},
    {38, "After AS_OFFLINE_PENDING_TASK_UM_ROLLBACK_BY_GUID ORing clientRec.caInfo.dwfOfflineTask:%llu",
         "After AS_OFFLINE_PENDING_TASK_UM_ROLLBACK_BY_GUID Negation clientRec.caInfo.dwfOfflineTask:%llu"},
};
// clang-format on

#undef AT

// The bit rule reads and writes at most 64 bits; strings fill their field.
constexpr bool RowsAreWellFormed() {
  for (const FieldRow& row : kRows) {
    // MergeBits shifts a 64-bit one by the bit index, which is undefined from 64 on.
    if (row.rule == Rule::kBits && row.width > sizeof(uint64_t)) return false;
    // MergeString moves a full 260-unit buffer whatever the row's width says, so a shorter field
    // would spill into its neighbours.
    if (row.rule == Rule::kString && row.width != kStringCch * sizeof(WCHAR)) return false;
    // The end of the last element; it may equal the record size but not pass it.
    if (size_t{row.offset} + size_t{row.width} * row.count > sizeof(CLIENTTABLEREC)) return false;
  }
  return true;
}
// A row that breaks a rule stops the build.
static_assert(RowsAreWellFormed());
// Ties each index to its flag by array position, so reordering the texts means reordering these
// checks.
static_assert(1ull << kTaskTexts[0].bit == AS_OFFLINE_PENDING_TASK_UM_OPT_CHANGED_BY_GUID);
static_assert(1ull << kTaskTexts[1].bit == AS_OFFLINE_PENDING_TASK_UM_SCHEDULER_CHANGED_BY_GUID);
static_assert(1ull << kTaskTexts[2].bit == AS_OFFLINE_PENDING_TASK_UM_ROLLBACK_BY_GUID);

}  // namespace

// The view refers to a static array, so callers may keep it.
std::span<const FieldRow> FieldTable() { return kRows; }
std::span<const TaskBitText> OfflineTaskTexts() { return kTaskTexts; }

}  // namespace roster::merge
