// The event log's reader on a large log: it reads and holds in proportion to
// what the sink takes, not to the log, and passes over lines that are not
// entries wherever they stand.
#include "console/rptsvc/log_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "console/rptsvc/event_log.h"
#include "tests/util/testutil.h"

namespace rptsvc {
namespace {

constexpr int64_t kBase = 1767225600;

std::string Line(int k) {
  char text[32];
  std::snprintf(text, sizeof text, "entry %07d", k);
  return *EncodeEntry(kBase + k, 1, roster_test::U(text));
}

// A log of `count` entries (about 38 bytes each), with `middle` written
// after the first half.
void WriteLog(const std::string& path, int count, const std::string& middle = "") {
  std::ofstream out(path, std::ios::binary);
  std::string chunk;
  for (int k = 0; k < count; ++k) {
    if (k == count / 2) chunk += middle;
    chunk += Line(k);
    if (chunk.size() > (1 << 20)) {
      out << chunk;
      chunk.clear();
    }
  }
  out << chunk;
}

std::vector<int64_t> Times(DWORD (*read)(const EntrySink&, ReadCounters*), size_t want,
                           ReadCounters* counters) {
  std::vector<int64_t> times;
  EXPECT_EQ(read(
                [&](const EventEntry& e) {
                  times.push_back(e.tTime - kBase);
                  return times.size() < want;
                },
                counters),
            0u);
  return times;
}

TEST(LogReaderTest, ThreeNewestOfALargeLogCostTwoBlocks) {
  roster_test::TempConsoleRoot root;
  constexpr int kEntries = 300000;  // 11 MB
  WriteLog(root.File(kEventLogName), kEntries);
  for (auto read : {ReadNewestFirst, ReadOldestFirst}) {
    ReadCounters counters;
    const std::vector<int64_t> times = Times(read, 3, &counters);
    const bool newest = read == ReadNewestFirst;
    const std::vector<int64_t> want =
        newest ? std::vector<int64_t>{kEntries - 1, kEntries - 2, kEntries - 3}
               : std::vector<int64_t>{0, 1, 2};
    EXPECT_EQ(times, want);
    EXPECT_LE(counters.bytesRead, 2 * kReadBlockBytes) << newest;
    EXPECT_LE(counters.mostBuffered, 3 * kReadBlockBytes) << newest;
  }
  // Read to the end, each holds no more.
  for (auto read : {ReadNewestFirst, ReadOldestFirst}) {
    ReadCounters counters;
    EXPECT_EQ(Times(read, SIZE_MAX, &counters).size(), static_cast<size_t>(kEntries));
    EXPECT_LE(counters.mostBuffered, 3 * kReadBlockBytes);
  }
}

// A line longer than any entry (no line feed for 1 MiB), a line that is no
// entry and an unended tail: each is passed over, holding at most one line.
TEST(LogReaderTest, LinesThatAreNotEntriesArePassedOverWithBoundedMemory) {
  roster_test::TempConsoleRoot root;
  constexpr int kEntries = 20000;
  const std::string junk = std::string(1 << 20, 'x') + "\nnot an entry\n";
  WriteLog(root.File(kEventLogName), kEntries, junk);
  {
    std::ofstream out(root.File(kEventLogName), std::ios::binary | std::ios::app);
    out << "2026-01-01T00:00:00Z\t1\tcut off";
  }
  for (auto read : {ReadNewestFirst, ReadOldestFirst}) {
    ReadCounters counters;
    const std::vector<int64_t> times = Times(read, SIZE_MAX, &counters);
    ASSERT_EQ(times.size(), static_cast<size_t>(kEntries));
    const bool newest = read == ReadNewestFirst;
    for (size_t i = 0; i < times.size(); ++i) {
      ASSERT_EQ(times[i],
                newest ? kEntries - 1 - static_cast<int64_t>(i) : static_cast<int64_t>(i));
    }
    EXPECT_LE(counters.mostBuffered, kMaxLineBytes + 3 * kReadBlockBytes) << newest;
  }
}

}  // namespace
}  // namespace rptsvc
