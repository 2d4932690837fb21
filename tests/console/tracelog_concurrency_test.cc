#include "outside/tracelog.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/console/console_testing.h"

namespace roster_test {
namespace {

TEST(TraceLogConcurrencyTest, ManyThreadsGiveWholeLinesOnly) {
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 400;
  // Longer than a pipe buffer, so that a line written in pieces would show.
  const std::string padding(5000, 'p');
  TempTraceFile file;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &padding] {
      for (int i = 0; i < kLinesPerThread; ++i) {
        if (i % 2 == 0) {
          WriteTraceA(2, "roster.dll", "Worker", "roster", t, "t%d n%d %s end", t, i,
                      padding.c_str());
        } else {
// GCC 12 at -O3 reports an overlapping copy in this concatenation that
// cannot happen (-Wrestrict, a known false positive of its std::string).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
          std::string text =
              "t" + std::to_string(t) + " n" + std::to_string(i) + " " + padding + " end";
#pragma GCC diagnostic pop
          std::u16string wide(text.begin(), text.end());
          WriteTraceW(2, "roster.dll", "Worker", "roster", t, wide.c_str());
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();

  // The padding is checked apart: std::regex recurses per character.
  static const std::regex kHead(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \d+ 2 roster\.dll Worker roster:(\d+) t(\d+) n(\d+)$)");
  const std::string tail = " " + padding + " end";
  std::vector<int> next(kThreads, 0);  // each thread's lines arrive in its own order
  std::vector<std::string> lines = file.Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesPerThread));
  for (const std::string& line : lines) {
    ASSERT_TRUE(line.ends_with(tail)) << line.substr(0, 120);
    const std::string head = line.substr(0, line.size() - tail.size());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(head, m, kHead)) << head;
    int t = std::stoi(m[2]);
    ASSERT_EQ(std::stoi(m[1]), t);
    ASSERT_EQ(std::stoi(m[3]), next[t]);
    ++next[t];
  }
}

}  // namespace
}  // namespace roster_test
