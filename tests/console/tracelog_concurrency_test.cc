#include "outside/tracelog.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/console/console_testing.h"

namespace roster_test {
namespace {

// The lines of "<file>.1" and then of the file.
std::vector<std::string> BothGenerations(const TempTraceFile& file) {
  std::vector<std::string> lines;
  for (const std::string& path : {file.path() + ".1", file.path()}) {
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

// 16 MB of lines with a cap of 10 MB: one rotation in the middle, and no
// line lost, cut or mixed with another.
TEST(TraceLogConcurrencyTest, ManyThreadsGiveWholeLinesOnly) {
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 400;
  // Longer than a pipe buffer, so that a line written in pieces would show.
  const std::string padding(5000, 'p');
  TempTraceFile file;
  ScopedEnv cap("ROSTER_TRACE_MAX_BYTES", "10000000");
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
  std::vector<std::string> lines = BothGenerations(file);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesPerThread));
  EXPECT_FALSE(file.Lines().empty());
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

// Processes of two threads each write past a small cap, so that they rotate
// the file under one another: every line kept is whole, and of each writer
// the kept lines are its last ones, in order.
TEST(TraceLogConcurrencyTest, ProcessesRotatingAtOnceKeepWholeLinesInOrder) {
  constexpr int kProcesses = 4;
  constexpr int kThreads = 2;
  constexpr int kLines = 600;
  const std::string padding(600, 'q');
  TempTraceFile file;
  ScopedEnv cap("ROSTER_TRACE_MAX_BYTES", "65536");
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([p, t, &padding] {
          for (int i = 0; i < kLines; ++i) {
            WriteTraceA(1, "roster.dll", "Worker", "roster", 1, "w%d n%d %s end", p * kThreads + t,
                        i, padding.c_str());
          }
        });
      }
      for (std::thread& th : threads) th.join();
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  static const std::regex kHead(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \d+ 1 roster\.dll Worker roster:1 w(\d+) n(\d+)$)");
  const std::string tail = " " + padding + " end";
  std::map<int, int> last;
  const std::vector<std::string> lines = BothGenerations(file);
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    ASSERT_TRUE(line.ends_with(tail)) << line.substr(0, 120);
    std::smatch m;
    const std::string head = line.substr(0, line.size() - tail.size());
    ASSERT_TRUE(std::regex_match(head, m, kHead)) << head;
    const int w = std::stoi(m[1]);
    const int n = std::stoi(m[2]);
    if (last.count(w) != 0) {
      ASSERT_EQ(n, last[w] + 1) << "writer " << w;
    }
    last[w] = n;
  }
  for (const auto& [w, n] : last) EXPECT_EQ(n, kLines - 1) << "writer " << w;
  EXPECT_FALSE(std::filesystem::exists(file.path() + ".2"));
  std::error_code ec;  // the last line may have rotated the file away
  const auto size = std::filesystem::file_size(file.path(), ec);
  EXPECT_LT(ec ? 0 : size, 2u * 65536);
}

}  // namespace
}  // namespace roster_test
