// Helpers of the console library tests: environment variables set for one
// test, and trace files read back.
#ifndef ROSTER_TESTS_CONSOLE_CONSOLE_TESTING_H_
#define ROSTER_TESTS_CONSOLE_CONSOLE_TESTING_H_

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace roster_test {

// Sets (or, with nullopt, unsets) a variable; restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    Apply(value);
  }
  ~ScopedEnv() { Apply(saved_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Apply(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> saved_;
};

// A trace file in a fresh temporary folder, named by ROSTER_TRACE_FILE
// while the object lives, with the default level.
class TempTraceFile {
 public:
  TempTraceFile()
      : dir_(MakeDir()),
        path_(dir_ + "/trace.log"),
        file_("ROSTER_TRACE_FILE", path_),
        level_("ROSTER_TRACE_LEVEL", std::nullopt) {}
  ~TempTraceFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempTraceFile(const TempTraceFile&) = delete;
  TempTraceFile& operator=(const TempTraceFile&) = delete;

  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }

  // The file's lines, without their newlines.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(path_, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  static std::string MakeDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "roster-trace-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
  }
  std::string dir_;
  std::string path_;
  ScopedEnv file_;
  ScopedEnv level_;
};

}  // namespace roster_test

#endif  // ROSTER_TESTS_CONSOLE_CONSOLE_TESTING_H_
