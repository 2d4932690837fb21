/*
 * Predicts what merging two client reports into a stored record must give, byte for byte, and
 * makes random inputs for such merges. BuildLayout cuts the record into ranges of different kinds,
 * and both Merge and RandomTriple walk that one table. Merge starts from a copy of the stored
 * record, takes over what differs between the old and the new report, and collects the expected
 * log lines in the same pass, so the order of the table also fixes the order of the lines.
 */
#include "tests/merge/record_model.h"

#include <cstring>

namespace merge_model {
namespace {

// Must equal the size of CLIENTTABLEREC, because RandomTriple writes this many bytes into whole
// records. The ranges in BuildLayout tile it without gaps.
constexpr size_t kRecordBytes = 5990;
constexpr size_t kUnits = 260;

// Offsets and widths as the record layout lists them.
std::vector<Range> BuildLayout() {
  std::vector<Range> r;
  auto v = [&](size_t offset, size_t width) { r.push_back({offset, width, Kind::kValue}); };
  // A string field takes 2 * 260 = 520 bytes, so the one at 40 ends at 560, where the next begins.
  auto s = [&](size_t offset, const char* name) {
    r.push_back({offset, 2 * kUnits, Kind::kString, 0, name});
  };
  auto b = [&](size_t offset, size_t width, uint64_t bits) {
    r.push_back({offset, width, Kind::kBits, bits});
  };
  // Agent.
  s(40, "wszComputerName");
  s(560, "wszDomainName");
  s(1080, "wszUserName");
  // Merged ahead of the values from 1600 on although it lies behind them: the table follows the
  // merge order, not the offsets.
  v(3300, 1);  // bAgentByteF
  v(1600, 4);
  v(1604, 16);
  b(1620, 4, 0x1F);
  v(1624, 4);
  b(1628, 4, 0x7FF);  // dwStatus
  v(1632, 18);
  v(1650, 18);
  b(1668, 4, 0x3);
  // Bits 0 to 38 are defined; bits 39 to 63 keep their stored value in a merge.
  b(1672, 8, (uint64_t{1} << 39) - 1);  // dwfOfflineTask
  for (size_t offset : {1680, 1682}) v(offset, 2);
  v(1684, 10);
  v(1694, 4);
  for (size_t offset : {1698, 1716, 1734}) v(offset, 18);
  v(1752, 1);
  v(1753, 1);
  for (size_t i = 0; i < 34; ++i) v(1754 + 40 * i, 40);
  v(3114, 1);
  b(3115, 4, 0x1);
  v(3275, 1);
  v(3276, 8);
  v(3284, 4);
  v(3288, 1);
  v(3289, 10);
  v(3299, 1);
  v(3341, 1);
  // AV.
  v(5270, 2);
  v(5272, 14);
  s(5286, "wszProductName");
  v(5806, 10);
  for (size_t offset : {5816, 5834, 5852, 5870, 5888}) v(offset, 18);
  b(5906, 4, 0xFFF);
  v(5910, 14);
  v(5924, 14);
  v(5938, 4);
  v(5942, 4);
  b(5946, 4, 0xF);
  // OS.
  v(3342, 2);
  s(3344, "wszOSVersion");
  v(3864, 280);
  v(4144, 18);
  v(4162, 4);
  v(4166, 4);
  s(4170, "wszMailClient");
  v(4690, 10);
  s(4700, "wszBrowser");
  v(5220, 10);
  v(5230, 2);
  v(5232, 2);
  // Never merged: the GUID and the reserved regions.
  for (auto [offset, width] :
       {std::pair<size_t, size_t>{0, 40}, {3119, 156}, {3301, 40}, {5234, 36}, {5950, 40}}) {
    r.push_back({offset, width, Kind::kKept});
  }
  return r;
}

const uint8_t* Bytes(const CLIENTTABLEREC& rec) { return reinterpret_cast<const uint8_t*>(&rec); }
uint8_t* Bytes(CLIENTTABLEREC& rec) { return reinterpret_cast<uint8_t*>(&rec); }

// Takes the lowest byte first, so the bytes 08 01 00 00 give 0x108. Going byte by byte allows odd
// offsets such as 3115. The width may be at most 8, and the widening to 64 bits must come before
// the shift.
uint64_t Load(const CLIENTTABLEREC& rec, size_t offset, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint64_t{Bytes(rec)[offset + i]} << (8 * i);
  return value;
}
void Store(CLIENTTABLEREC& rec, size_t offset, size_t width, uint64_t value) {
  for (size_t i = 0; i < width; ++i)
    Bytes(rec)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t Unit(const CLIENTTABLEREC& rec, size_t offset, size_t i) {
  return static_cast<uint16_t>(Load(rec, offset + 2 * i, 2));
}
// Units before the terminator; kUnits when there is none in the field.
size_t Length(const CLIENTTABLEREC& rec, size_t offset) {
  size_t n = 0;
  while (n < kUnits && Unit(rec, offset, n) != 0) ++n;
  return n;
}
bool SameString(const CLIENTTABLEREC& a, const CLIENTTABLEREC& b, size_t offset) {
  const size_t n = Length(a, offset);
  if (n != Length(b, offset)) return false;
  for (size_t i = 0; i < n; ++i) {
    if (Unit(a, offset, i) != Unit(b, offset, i)) return false;
  }
  return true;
}

std::string Line(int level, const std::string& text) { return std::to_string(level) + ":" + text; }

// Gives the index into kHeadings. The OS part (3342 to 5269) lies before the AV part in the record
// but is merged after it, hence 2 before 1 here.
int SubRecordOf(size_t offset) { return offset < 3342 ? 0 : offset < 5270 ? 2 : 1; }

const char* const kHeadings[] = {"1:Merging Client Info.", "2:Merging Client AV Info.",
                                 "1:Merging Client OS Info."};
const char* const kTaskNames[] = {"UM_OPT_CHANGED_BY_GUID", "UM_SCHEDULER_CHANGED_BY_GUID",
                                  "UM_ROLLBACK_BY_GUID"};

template <class T>
T Pick(std::mt19937_64& rng, T n) {
  return static_cast<T>(rng() % n);
}

void RandomBytes(std::mt19937_64& rng, uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng());
}

// A string of random length (one in twenty fills the field unterminated)
// with random units behind its terminator.
void RandomString(std::mt19937_64& rng, CLIENTTABLEREC& rec, size_t offset) {
  RandomBytes(rng, Bytes(rec) + offset, 2 * kUnits);
  const size_t length = Pick<size_t>(rng, 20) == 0 ? kUnits : Pick<size_t>(rng, kUnits);
  // Each unit lands in 1 to 0xFFFF, so no zero ends the string before the chosen length.
  for (size_t i = 0; i < length; ++i)
    Store(rec, offset + 2 * i, 2, 1 + Pick<uint64_t>(rng, 0xFFFF));
  if (length < kUnits) Store(rec, offset + 2 * length, 2, 0);
}

}  // namespace

const std::vector<Range>& Layout() {
  static const std::vector<Range> layout = BuildLayout();
  return layout;
}

uint32_t Status(const CLIENTTABLEREC& rec) { return static_cast<uint32_t>(Load(rec, 1628, 4)); }
uint64_t OfflineTasks(const CLIENTTABLEREC& rec) { return Load(rec, 1672, 8); }
std::u16string OSVersion(const CLIENTTABLEREC& rec) {
  std::u16string text;
  for (size_t i = 0; i < Length(rec, 3344); ++i) text += static_cast<char16_t>(Unit(rec, 3344, i));
  return text;
}

// A three-way merge: only a difference between old and now moves a field. With old 5, now 5 and
// stored 7 the result stays 7; with now 6 it becomes 6.
Expected Merge(const CLIENTTABLEREC& stored, const CLIENTTABLEREC& old, const CLIENTTABLEREC& now) {
  Expected e;
  e.record = stored;
  e.lines.push_back("2:Entry.");
  int sub = -1;
  for (const Range& r : Layout()) {
    // Has to come before the heading check: the kept ranges stand at the end of the table and
    // belong to different sub-records, so they would add headings a second time.
    if (r.kind == Kind::kKept) continue;
    if (SubRecordOf(r.offset) != sub) {
      sub = SubRecordOf(r.offset);
      e.lines.push_back(kHeadings[sub]);
    }
    switch (r.kind) {
      case Kind::kValue:
        if (std::memcmp(Bytes(old) + r.offset, Bytes(now) + r.offset, r.width) != 0) {
          std::memcpy(Bytes(e.record) + r.offset, Bytes(now) + r.offset, r.width);
        }
        break;
      case Kind::kString: {
        if (SameString(old, now, r.offset)) break;
        if (r.offset == 3344) e.osChanged = true;
        const size_t length = Length(now, r.offset);
        // A field of 260 units without a terminator is cut to 259 so that the zero still fits.
        // Stored units behind the new terminator stay as they were, since no more than kept + 1
        // units are written.
        const size_t kept = length < kUnits ? length : kUnits - 1;
        for (size_t i = 0; i < kept; ++i)
          Store(e.record, r.offset + 2 * i, 2, Unit(now, r.offset, i));
        Store(e.record, r.offset + 2 * kept, 2, 0);
        if (length == kUnits) {
          e.lines.push_back(Line(1, std::string("StringCchCopy failed (") + r.name + ")."));
        }
        break;
      }
      case Kind::kBits: {
        const uint64_t o = Load(old, r.offset, r.width);
        const uint64_t n = Load(now, r.offset, r.width);
        const uint64_t s = Load(stored, r.offset, r.width);
        // With old 0b001, now 0b011 and stored 0b100, all bits defined, changed is 0b010 and
        // merged is 0b110: a bit on which the reports agree keeps its stored value.
        const uint64_t changed = (o ^ n) & r.bits;
        const uint64_t merged = (s & ~changed) | (n & changed);
        Store(e.record, r.offset, r.width, merged);
        if (r.offset == 1628) {
          // Compares the full 32 bits, not just the defined ones, so reports that differ only in
          // bit 11 or above also count if either has 0x8.
          e.statistics = o != n && ((o | n) & 0x8) != 0;
          for (auto [value, tag] : {std::pair{o, "Read"}, {n, "Updated"}, {merged, "Final"}}) {
            e.lines.push_back(Line(
                8,
                "Client status:" + std::to_string(static_cast<int32_t>(value)) + " (" + tag + ")"));
          }
        }
        if (r.offset == 1672) {
          for (unsigned bit = 36; bit <= 38; ++bit) {
            const uint64_t mask = uint64_t{1} << bit;
            if ((changed & mask) == 0) continue;
            const uint64_t low = (mask << 1) - 1;  // this bit and those below it
            // The bits are handled upwards, so a line shows the merged value up to its own bit and
            // the stored value above it. With stored and old 0 and just bits 36 and 37 set in now,
            // the lines print 68719476736 and then 206158430208.
            const uint64_t atThatMoment = (merged & low) | (s & ~low);
            e.lines.push_back(
                Line(8, std::string("After AS_OFFLINE_PENDING_TASK_") + kTaskNames[bit - 36] +
                            ((n & mask) ? " ORing" : " Negation") +
                            " clientRec.caInfo.dwfOfflineTask:" + std::to_string(atThatMoment)));
          }
        }
        break;
      }
      case Kind::kKept:
        break;
    }
  }
  e.lines.push_back("2:Exit.");
  return e;
}

Triple RandomTriple(std::mt19937_64& rng, const std::string& guid) {
  Triple t;
  RandomBytes(rng, Bytes(t.stored), kRecordBytes);
  RandomBytes(rng, Bytes(t.old), kRecordBytes);
  for (const Range& r : Layout()) {
    if (r.kind == Kind::kString) RandomString(rng, t.old, r.offset);
  }
  t.now = t.old;
  for (const Range& r : Layout()) {
    uint8_t* field = Bytes(t.now) + r.offset;
    switch (r.kind) {
      case Kind::kValue:
        switch (Pick(rng, 3)) {
          case 0:
            break;
          case 1:  // one byte differs: the whole width must follow
            field[Pick(rng, r.width)] ^= static_cast<uint8_t>(1 + Pick(rng, 255));
            break;
          default:
            RandomBytes(rng, field, r.width);
        }
        break;
      case Kind::kString:
        switch (Pick(rng, 4)) {
          case 0:
            break;
          case 1: {  // the same string with other units behind its terminator
            const size_t length = Length(t.old, r.offset);
            // With a length of 259 or 260 there is nothing behind the terminator to vary, and the
            // two fields stay identical.
            for (size_t i = length + 1; i < kUnits; ++i) Store(t.now, r.offset + 2 * i, 2, rng());
            break;
          }
          default:
            RandomString(rng, t.now, r.offset);
        }
        break;
      case Kind::kBits: {
        // Eight bytes are a case apart because shifting a 64-bit value by 64 is undefined.
        const uint64_t all = r.width == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * r.width)) - 1;
        uint64_t flip = rng() & all;
        switch (Pick(rng, 4)) {
          case 0:
            flip = 0;
            break;
          case 1:
            flip &= r.bits;
            break;
          case 2:  // undefined bits only: nothing may change
            flip &= ~r.bits;
            break;
          default:
            break;
        }
        Store(t.now, r.offset, r.width, Load(t.now, r.offset, r.width) ^ flip);
        break;
      }
      case Kind::kKept:
        RandomBytes(rng, field, r.width);  // reports may hold anything there
        break;
    }
  }
  // The stored record gets a proper GUID padded with zeroes, while the reports keep random bytes
  // there. The guid passed in must fit the field.
  std::memset(t.stored.caInfo.szClientGUID, 0, sizeof(t.stored.caInfo.szClientGUID));
  std::memcpy(t.stored.caInfo.szClientGUID, guid.data(), guid.size());
  return t;
}

}  // namespace merge_model
