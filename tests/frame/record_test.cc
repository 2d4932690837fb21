// The record's byte layout, checked against raw bytes at the documented
// offsets (the sizes and offsets themselves are checked at compile time).
#include <cstring>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "roster/record.h"

namespace {

struct RawField {
  size_t offset;
  std::vector<uint8_t> bytes;
};

// Overwrites bytes in place and does not grow `raw`: offset + n must stay within its size.
void PutRaw(std::vector<uint8_t>& raw, size_t offset, const void* value, size_t n) {
  std::memcpy(raw.data() + offset, value, n);
}

// Builds the same record twice, once through the named fields and once as bytes at literal
// offsets, and compares the two whole. A field that moves shows up as a difference in both its old
// and its new place.
TEST(ClientRecord, FieldByFieldEqualsRawBytesAtTheOffsets) {
  CLIENTTABLEREC rec;
  // Construction leaves most of the record unset, and the final comparison covers every byte, so
  // all of them need a known value first.
  std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
  std::vector<uint8_t> raw(5990, 0);

  std::strcpy(rec.caInfo.szClientGUID, "{0A1B-guid}");
  // The 11 characters are copied without their terminator, which the zeroed vector already
  // supplies.
  PutRaw(raw, 0, "{0A1B-guid}", 11);
  rec.caInfo.wszComputerName[0] = u'P';
  rec.caInfo.wszComputerName[1] = u'C';
  PutRaw(raw, 40, u"PC", 4);
  rec.caInfo.wszUserName[0] = u'u';
  PutRaw(raw, 1080, u"u", 2);
  rec.caInfo.dwIPAddress = 0x0A000001;
  // Numbers are stored lowest byte first: 0x0A000001 becomes 01 00 00 0A.
  PutRaw(raw, 1600, "\x01\x00\x00\x0A", 4);
  rec.caInfo.dwStatus = 0x401;
  PutRaw(raw, 1628, "\x01\x04\x00\x00", 4);
  rec.caInfo.stLastConnection.st.wYear = 2026;
  rec.caInfo.stLastConnection.wReserved = 0xBEEF;
  PutRaw(raw, 1632, "\xEA\x07", 2);
  PutRaw(raw, 1648, "\xEF\xBE", 2);
  rec.caInfo.dwfOfflineTask = AS_OFFLINE_PENDING_TASK_UM_ROLLBACK_BY_GUID | 0x8;
  // The field is 64 bits wide. The 0x40 in its fifth byte is bit 32 + 6 = 38, which a 32-bit mask
  // would lose.
  PutRaw(raw, 1672, "\x08\x00\x00\x00\x40\x00\x00\x00", 8);
  rec.caInfo.wGroupID = 7;
  rec.caInfo.wPolicyID = 0x0102;
  PutRaw(raw, 1680, "\x07\x00\x02\x01", 4);
  // The last byte of the last entry: 1754 + 33 * 40 + 39 = 3113, where 1754 is the start of the
  // extension.
  rec.caInfo.ext.aEntry[33].ab[39] = 0x5A;
  PutRaw(raw, 3113, "\x5A", 1);
  rec.caInfo.ext.bExtByte = 0x11;
  rec.caInfo.ext.dwExtFlags = 0x01020304;
  PutRaw(raw, 3114, "\x11\x04\x03\x02\x01", 5);
  rec.caInfo.bAgentByteC = 0x22;
  rec.caInfo.qwAgentValue = 0x1122334455667788ull;
  // One copy spans two fields, which shows that the 64-bit value follows the single byte at 3275
  // without padding.
  PutRaw(raw, 3275, "\x22\x88\x77\x66\x55\x44\x33\x22\x11", 9);
  rec.caInfo.bAgentByteG = 0x33;
  PutRaw(raw, 3341, "\x33", 1);
  rec.osInfo.wOSValueA = 0x4455;
  PutRaw(raw, 3342, "\x55\x44", 2);
  rec.osInfo.wszOSVersion[0] = u'W';
  PutRaw(raw, 3344, u"W", 2);
  rec.osInfo.verBrowser.wPart[2] = 0x0605;
  PutRaw(raw, 5220 + 4, "\x05\x06", 2);
  rec.osInfo.abOSReserved[35] = 0x66;
  PutRaw(raw, 5269, "\x66", 1);
  rec.avInfo.wAVFlags = AV_FLAG_PRODUCT_PRESENT;
  PutRaw(raw, 5270, "\x01\x00", 2);
  rec.avInfo.verProduct.wPart[2] = 0x0908;
  PutRaw(raw, 5806 + 4, "\x08\x09", 2);
  rec.avInfo.stLastUpdate.st.wDay = 31;
  // wDay is the fourth 16-bit member of SYSTEMTIME, hence 6 bytes in.
  PutRaw(raw, 5834 + 6, "\x1F\x00", 2);
  rec.avInfo.dwAVFlagsA = 0x800;
  PutRaw(raw, 5906, "\x00\x08\x00\x00", 4);
  std::strcpy(rec.avInfo.szVirusLogFile, "v0000001.log");
  PutRaw(raw, 5924, "v0000001.log", 12);
  rec.avInfo.dwPrevVirusCount = 3;
  rec.avInfo.dwNewVirusCount = 7;
  PutRaw(raw, 5938, "\x03\x00\x00\x00\x07\x00\x00\x00", 8);
  rec.avInfo.abAVReserved[39] = 0x77;
  PutRaw(raw, 5989, "\x77", 1);

  // Must come before the comparison, which would read past the record if it were smaller than the
  // vector.
  ASSERT_EQ(sizeof(rec), raw.size());
  EXPECT_EQ(0, std::memcmp(&rec, raw.data(), raw.size()));
}

// Writes each field at its odd or otherwise unaligned offset, reads it back, and checks the bytes
// directly before and after it.
TEST(ClientRecord, UnalignedFieldsTouchNoNeighbour) {
  struct Case {
    size_t offset;
    size_t width;
    void (*write)(CLIENTTABLEREC&);
    uint64_t (*read)(const CLIENTTABLEREC&);
    uint64_t value;
  };
  const Case cases[] = {
      {3276, 8, [](CLIENTTABLEREC& r) { r.caInfo.qwAgentValue = 0x8877665544332211ull; },
       [](const CLIENTTABLEREC& r) -> uint64_t { return r.caInfo.qwAgentValue; },
       0x8877665544332211ull},
      {3115, 4, [](CLIENTTABLEREC& r) { r.caInfo.ext.dwExtFlags = 0xA1B2C3D4u; },
       [](const CLIENTTABLEREC& r) -> uint64_t { return r.caInfo.ext.dwExtFlags; }, 0xA1B2C3D4u},
      {5906, 4, [](CLIENTTABLEREC& r) { r.avInfo.dwAVFlagsA = 0xFFFFFFFFu; },
       [](const CLIENTTABLEREC& r) -> uint64_t { return r.avInfo.dwAVFlagsA; }, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    CLIENTTABLEREC rec;
    // Overwrites the zeros left by construction too, so that a stray write next to the field
    // stands out against 0xEE.
    std::memset(static_cast<void*>(&rec), 0xEE, sizeof(rec));
    c.write(rec);
    EXPECT_EQ(c.read(rec), c.value);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&rec);
    EXPECT_EQ(bytes[c.offset - 1], 0xEE);
    EXPECT_EQ(bytes[c.offset + c.width], 0xEE);
    // Starting from zero lets a 4-byte field fill just the low half, so it compares equal to the
    // 64-bit expected value.
    uint64_t stored = 0;
    std::memcpy(&stored, bytes + c.offset, c.width);
    EXPECT_EQ(stored, c.value);  // little-endian
  }
}

TEST(ClientRecord, ConstructionZeroesTheExtensionAndNothingElse) {
  // Leaves 8 spare bytes on each side of the record to catch writes outside it; starting at 8
  // keeps the object 8-byte aligned.
  alignas(8) unsigned char storage[sizeof(CLIENTTABLEREC) + 16];
  // Volatile stores: the compiler may not drop them as dead before the
  // object's construction.
  volatile unsigned char* fill = storage;
  for (size_t i = 0; i < sizeof(storage); ++i) fill[i] = 0xAA;

  // Written without parentheses on purpose: value-initialization could zero the whole record first
  // and hide which bytes the constructor sets.
  auto* rec = new (storage + 8) CLIENTTABLEREC;
  const unsigned char* bytes = storage + 8;
  for (size_t i = 0; i < sizeof(CLIENTTABLEREC); ++i) {
    // Both ends are included: the extension takes 3274 - 1754 + 1 = 1521 bytes, and the next field
    // starts at 3275.
    const bool inExt = i >= 1754 && i <= 3274;
    ASSERT_EQ(bytes[i], inExt ? 0x00 : 0xAA) << "byte " << i;
  }
  EXPECT_EQ(storage[7], 0xAA);
  EXPECT_EQ(storage[8 + sizeof(CLIENTTABLEREC)], 0xAA);
  // Placement new has no matching delete here, so the destructor is called by hand and the array
  // releases the storage.
  rec->~CLIENTTABLEREC();
}

}  // namespace
