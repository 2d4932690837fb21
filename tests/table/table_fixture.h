// What the table tests share: a fresh console root, table files built byte
// by byte from the layout (independently of the library), and the trace
// lines of one function.
#ifndef ROSTER_TESTS_TABLE_TABLE_FIXTURE_H_
#define ROSTER_TESTS_TABLE_TABLE_FIXTURE_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/port.h"
#include "roster/record.h"
#include "tests/util/testutil.h"
#include "tests/doubles/trace_capture.h"

namespace roster_test {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

inline constexpr size_t kRec = 5990;

// The file layout: "ACCT", the count little-endian, records back to back.
inline Bytes HeaderBytes(uint32_t count, const char* magic = "ACCT") {
  Bytes b(magic, magic + 4);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(count >> (8 * i)));
  return b;
}
inline Bytes RecordBytes(const CLIENTTABLEREC& rec) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&rec);
  return Bytes(p, p + sizeof(rec));
}
inline Bytes TableBytes(uint32_t count, const std::vector<CLIENTTABLEREC>& recs) {
  Bytes b = HeaderBytes(count);
  for (const auto& r : recs) {
    const Bytes rb = RecordBytes(r);
    b.insert(b.end(), rb.begin(), rb.end());
  }
  return b;
}
inline CLIENTTABLEREC Rec(const std::string& name, DWORD ip, uint32_t seed) {
  return MakeRecord("{guid-" + std::to_string(seed) + "}", name, ip, seed);
}
inline std::u16string W(const std::string& s) { return U(s); }
// Records "pc<i>" with IP 1000 + i: enough of them span many of the
// table's reads.
inline std::vector<CLIENTTABLEREC> NumberedRecords(size_t n) {
  std::vector<CLIENTTABLEREC> recs;
  for (size_t i = 0; i < n; ++i) {
    recs.push_back(
        Rec("pc" + std::to_string(i), static_cast<DWORD>(1000 + i), static_cast<uint32_t>(i)));
  }
  return recs;
}

// "level:text" of the lines traced by `function` only.
inline Lines LinesOf(const std::string& function) {
  Lines out;
  for (const TraceLine& l : Traces::All()) {
    if (l.function == function) out.push_back(std::to_string(l.level) + ":" + l.text);
  }
  return out;
}
// "function level:text" of every line, for whole sequences across calls.
inline Lines AllLines() {
  Lines out;
  for (const TraceLine& l : Traces::All()) {
    out.push_back(l.function + " " + std::to_string(l.level) + ":" + l.text);
  }
  return out;
}

// roster.lck begins with a 64-bit instance and a 64-bit generation, both
// little-endian; a writer raises the generation (giving the file an
// instance first when it has none).
inline void RaiseTableCounter(const std::string& lockPath) {
  Bytes b = FileExists(lockPath) ? ReadFileBytes(lockPath) : Bytes{};
  if (b.size() < 16) b = {0x5A, 0xC3, 0x11, 0x07, 0x42, 0x99, 0x01, 0x6E, 0, 0, 0, 0, 0, 0, 0, 0};
  for (size_t i = 8; i < 16 && ++b[i] == 0; ++i) {
  }
  WriteFileBytes(lockPath, b);
}

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port::ClearFaults();
    Traces::Clear();
  }
  void TearDown() override { port::ClearFaults(); }

  std::string TablePath() const { return root_.File("roster.dat"); }
  std::string TempPath() const { return root_.File("catemp.dat"); }
  // A writer behind the library's back, as every writer must: it raises
  // the counter in roster.lck, so that no process answers from what the
  // table held before.
  void WriteTable(const Bytes& bytes) const {
    WriteFileBytes(TablePath(), bytes);
    RaiseTableCounter(root_.File("roster.lck"));
  }
  Bytes ReadTable() const { return ReadFileBytes(TablePath()); }

  TempConsoleRoot root_;
};

}  // namespace roster_test

#endif  // ROSTER_TESTS_TABLE_TABLE_FIXTURE_H_
