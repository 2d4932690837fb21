// The JSON form of the client record: record to JSON to record gives the
// same bytes, and a document that does not describe a record is refused
// with the field's name, writing nothing.
#include "tools/rosterctl/record_json.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "tests/util/testutil.h"

namespace {

using rosterctl::Json;
using rosterctl::RecordFromJson;
using rosterctl::RecordJsonError;
using rosterctl::RecordToJson;

// The record passes through real text: it is dumped to a string, parsed again and read into a
// second record. A value that survives in the Json object but not in its printed form is therefore
// caught too.
CLIENTTABLEREC RoundTrip(const CLIENTTABLEREC& rec) {
  const std::string text = RecordToJson(rec).dump(2);
  CLIENTTABLEREC back;
  // Filled with 0xEE first, so that a byte RecordFromJson leaves unset shows up as a difference in
  // SameBytes.
  std::memset(static_cast<void*>(&back), 0xEE, sizeof(back));
  RecordFromJson(rosterctl::ParseJsonText(text), &back);
  return back;
}

// Compares the raw memory of the whole record, so bytes behind the end of a text count just as
// much as the text itself.
bool SameBytes(const CLIENTTABLEREC& a, const CLIENTTABLEREC& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

TEST(RecordJsonTest, EveryFieldSetRoundTripsByteIdentical) {
  const CLIENTTABLEREC rec = roster_test::MakeRecord("{GUID-1}", "PC-ONE", 0x0A000001, 7);
  EXPECT_TRUE(SameBytes(RoundTrip(rec), rec));
}

TEST(RecordJsonTest, RandomRecordsRoundTripByteIdentical) {
  // The seed is fixed, so a record number printed by a failure names the same bytes in the next
  // run.
  std::mt19937 random(20261224);
  for (int n = 0; n < 200; ++n) {
    CLIENTTABLEREC rec;
    auto* bytes = reinterpret_cast<uint8_t*>(&rec);
    // Keeps the low eight bits of each random number. Texts may come out without a terminator and
    // times may be no date at all, and both still have to survive the round trip.
    for (size_t i = 0; i < sizeof(rec); ++i) bytes[i] = static_cast<uint8_t>(random());
    // Half of them with clean texts and valid times, the forms a person reads.
    if (n % 2) {
      roster_test::SetName(rec.caInfo.wszComputerName, "PC-" + std::to_string(n) + "-\xC3\xA9");
      // These four UTF-8 bytes are one character above U+FFFF, which takes a surrogate pair in
      // 16-bit units.
      roster_test::SetName(rec.osInfo.wszOSVersion, "Windows \xF0\x9F\x98\x80");
      // Cleared first, because the memcpy below sets five characters and no terminator; random
      // bytes would otherwise follow the closing brace.
      std::memset(rec.caInfo.szClientGUID, 0, sizeof(rec.caInfo.szClientGUID));
      std::memcpy(rec.caInfo.szClientGUID, "{abc}", 5);
      // The words run year, month, day of the week, day, hour, minute, second, milliseconds. The 5
      // is therefore the weekday, Friday, and 31 is the day.
      rec.caInfo.stLastConnection = CLIENTTIME{{2025, 1, 5, 31, 14, 5, 9, 123}, 0};
    }
    ASSERT_TRUE(SameBytes(RoundTrip(rec), rec)) << "record " << n;
  }
}

TEST(RecordJsonTest, ReadableFormsForCleanFields) {
  CLIENTTABLEREC rec;
  std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
  std::memcpy(rec.caInfo.szClientGUID, "{G}", 3);
  roster_test::SetName(rec.caInfo.wszComputerName, "PC-7");
  rec.caInfo.stLastConnection = CLIENTTIME{{2025, 1, 5, 31, 14, 5, 9, 123}, 0};
  rec.caInfo.dwfOfflineTask = AS_OFFLINE_PENDING_TASK_UM_ROLLBACK_BY_GUID;
  const Json j = RecordToJson(rec);
  EXPECT_EQ(j["caInfo"]["szClientGUID"], "{G}");
  EXPECT_EQ(j["caInfo"]["wszComputerName"], "PC-7");
  EXPECT_EQ(j["caInfo"]["stLastConnection"]["date"], "2025-01-31T14:05:09.123");
  // This flag is bit 38, so a conversion through a 32-bit number would turn it into 0.
  EXPECT_EQ(j["caInfo"]["dwfOfflineTask"], 0x4000000000ull);
  // This time is all zeros, and month 0 is no date, so the readable form is null.
  EXPECT_TRUE(j["caInfo"]["stAgentTimeA"]["date"].is_null());
  EXPECT_EQ(j["avInfo"]["verProduct"], Json::array({0, 0, 0, 0, 0}));
  EXPECT_EQ(j["caInfo"]["ext"]["aEntry"].size(), 34u);
}

TEST(RecordJsonTest, PartialDocumentsFillTheRestWithZeros) {
  CLIENTTABLEREC rec;
  // The record is not initialised by the test, so the zeros checked below have to come from
  // RecordFromJson.
  RecordFromJson(rosterctl::ParseJsonText(R"({"caInfo": {"szClientGUID": "{G}",
      "stLastConnection": "2025-01-31T14:05:09", "abAgentBlockA": "ff01"}})"),
                 &rec);
  EXPECT_STREQ(rec.caInfo.szClientGUID, "{G}");
  // The text gives no weekday; it is worked out from the date.
  EXPECT_EQ(rec.caInfo.stLastConnection.st.wDayOfWeek, 5);  // a Friday
  EXPECT_EQ(rec.caInfo.stLastConnection.st.wSecond, 9);
  EXPECT_EQ(rec.caInfo.abAgentBlockA[0], 0xFF);
  EXPECT_EQ(rec.caInfo.abAgentBlockA[1], 0x01);
  EXPECT_EQ(rec.caInfo.abAgentBlockA[2], 0);
  EXPECT_EQ(rec.osInfo.wszOSVersion[0], 0);
}

// `message` is searched for inside the error text, so an entry may hold just the beginning of it.
struct BadCase {
  const char* json;
  const char* message;
};

// Several cases sit one step past a limit: 65536 for 16 bits, 4294967296 for 32 bits, 17 bytes for
// a block of 16. The 520 raw bytes of a name are 260 units of two bytes.
const BadCase kBadCases[] = {
    {R"({"caInfo": {"bogus": 1}})", "caInfo.bogus: unknown field"},
    {R"({"osInfo": {"wszOSVersion": 5}})", "osInfo.wszOSVersion: expected a string"},
    {R"({"caInfo": {"dwStatus": 4294967296}})", "caInfo.dwStatus: 4294967296 does not fit"},
    {R"({"caInfo": {"wGroupID": 65536}})", "caInfo.wGroupID: 65536 does not fit 65535"},
    {R"({"caInfo": {"wGroupID": -1}})", "caInfo.wGroupID: a negative number"},
    {R"({"caInfo": {"wGroupID": 1.5}})", "caInfo.wGroupID: expected a whole number"},
    {R"({"caInfo": {"szClientGUID": "0123456789012345678901234567890123456789"}})",
     "caInfo.szClientGUID: 40 characters do not fit 39"},
    {R"({"avInfo": {"szVirusLogFile": "caf\u00e9.log"}})", "avInfo.szVirusLogFile: only printable"},
    {R"({"caInfo": {"abAgentBlockA": "00112233445566778899aabbccddeeff00"}})",
     "caInfo.abAgentBlockA: 17 bytes do not fit 16"},
    {R"({"caInfo": {"abAgentBlockA": "0g"}})", "caInfo.abAgentBlockA: not a hex text"},
    {R"({"caInfo": {"abAgentBlockA": "012"}})", "caInfo.abAgentBlockA: hex text of odd length"},
    {R"({"caInfo": {"stLastConnection": "2025-02-30T00:00:00"}})",
     "caInfo.stLastConnection: not a date"},
    {R"({"caInfo": {"stLastConnection": {"date": "2025-01-31T14:05:09.000",
         "words": [2025, 1, 5, 30, 14, 5, 9, 0, 0]}}})",
     "caInfo.stLastConnection: date and words disagree"},
    {R"({"caInfo": {"stLastConnection": {"words": [1, 2]}}})",
     "caInfo.stLastConnection.words: expected 9 numbers"},
    {R"({"caInfo": {"wszUserName": {"text": "a", "raw": "00"}}})",
     "caInfo.wszUserName.raw: expected 520 bytes of hex"},
    {R"({"caInfo": {"verAgentA": [1, 2, 3]}})", "caInfo.verAgentA: expected 5 numbers"},
    {R"({"caInfo": {"ext": {"aEntry": [], "bogus": 0}}})", "caInfo.ext.bogus: unknown field"},
    {R"({"caInfo": {"wszDomainName": "a\u0000b"}})", "caInfo.wszDomainName: holds a NUL"},
    {R"({"agent": {}})", "agent: unknown field"},
    {R"([1, 2])", "record: expected an object"},
    {R"({"caInfo": )", "malformed JSON: parse error at line 1"},
};

TEST(RecordJsonTest, BadDocumentsNameTheFieldAndWriteNothing) {
  for (const BadCase& c : kBadCases) {
    CLIENTTABLEREC rec;
    // The pattern is not zero, so a refused document shows up whether it stored a field or merely
    // cleared the record.
    std::memset(static_cast<void*>(&rec), 0xA5, sizeof(rec));
    const CLIENTTABLEREC before = rec;
    try {
      // Parsing is inside the try as well, since the truncated document is refused there, with the
      // same exception type.
      RecordFromJson(rosterctl::ParseJsonText(c.json), &rec);
      ADD_FAILURE() << "accepted: " << c.json;
    } catch (const RecordJsonError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.json << "\n  gave: " << e.what();
    }
    EXPECT_TRUE(SameBytes(rec, before)) << c.json;
  }
}

TEST(RecordJsonTest, AComputerNameOf259UnitsFitsAnd260DoNot) {
  CLIENTTABLEREC rec;
  // With the terminator, 259 units fill the 260 of the field. The second document adds one more x,
  // which leaves no room for the terminator and has to throw.
  const std::string fits(259, 'x');
  RecordFromJson(rosterctl::ParseJsonText(R"({"caInfo": {"wszComputerName": ")" + fits + "\"}}"),
                 &rec);
  EXPECT_EQ(roster_test::Utf8(rec.caInfo.wszComputerName), fits);
  EXPECT_THROW(
      RecordFromJson(
          rosterctl::ParseJsonText(R"({"caInfo": {"wszComputerName": ")" + fits + "x\"}}"), &rec),
      RecordJsonError);
}

}  // namespace
