/*
 * Locates the update file, tells whether it exists, reads it up to a size limit and takes its one
 * date out of the text. For the date, the path from UpdateFilePath goes to ReadUpdateFile and the
 * content on to ParseUpdateDate, which sets no error of its own, so its caller has to supply one.
 * The presence check is a separate route that does not read the file: it turns the folder into a
 * host path, remembers that per thread, and leaves the answer to FilePresence.
 */
#include "console/updinfo/update_file.h"

#include "console/updinfo/presence.h"
#include "outside/conpaths.h"
#include "platform/port.h"

namespace updinfo {

namespace {

// Configuration folders longer than this are refused by the paths library
// with error 122.
constexpr DWORD kFolderCch = 1024;

// Closes the descriptor on every return path of ReadUpdateFile. Copying is off because two owners
// would close the same descriptor twice.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) port::Close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  // For a blank text substr would throw on npos, so it ends here with an empty view.
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

// `count` decimal digits at `at`, nothing else.
bool Digits(std::string_view s, size_t at, size_t count, unsigned* value) {
  unsigned v = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  *value = v;
  return true;
}

bool IsLeapYear(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(unsigned y, unsigned m) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// 0 Sunday .. 6 Saturday (Sakamoto).
WORD DayOfWeek(unsigned y, unsigned m, unsigned d) {
  static constexpr unsigned kOffset[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // 2000-01-01 counts with the year 1999: 1999 + 499 - 19 + 4 + 0 + 1 = 2484, and 2484 % 7 = 6, a
  // Saturday.
  if (m < 3) y -= 1;
  return static_cast<WORD>((y + y / 4 - y / 100 + y / 400 + kOffset[m - 1] + d) % 7);
}

// "YYYY-MM-DD HH:MM:SS", years 1601 to 9999 (the calendar range of a
// SYSTEMTIME with four digits).
bool ParseDate(std::string_view s, SYSTEMTIME* out) {
  constexpr std::string_view kShape = "YYYY-MM-DD HH:MM:SS";
  if (s.size() != kShape.size()) return false;
  for (size_t i : {4u, 7u}) {
    if (s[i] != '-') return false;
  }
  if (s[10] != ' ' || s[13] != ':' || s[16] != ':') return false;
  unsigned y, mo, d, h, mi, sec;
  if (!Digits(s, 0, 4, &y) || !Digits(s, 5, 2, &mo) || !Digits(s, 8, 2, &d) ||
      !Digits(s, 11, 2, &h) || !Digits(s, 14, 2, &mi) || !Digits(s, 17, 2, &sec)) {
    return false;
  }
  // The month is tested ahead of DaysInMonth, which indexes a table by it. The year needs no upper
  // limit: four digits end at 9999.
  if (y < 1601 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 ||
      sec > 59) {
    return false;
  }
  *out = SYSTEMTIME{
      static_cast<WORD>(y), static_cast<WORD>(mo), DayOfWeek(y, mo, d),    static_cast<WORD>(d),
      static_cast<WORD>(h), static_cast<WORD>(mi), static_cast<WORD>(sec), 0};
  return true;
}

}  // namespace

bool UpdateFilePath(std::u16string* path) {
  WCHAR folder[kFolderCch];
  // The size is passed in bytes, not units. The file name is then appended as it is, so the folder
  // must end in a separator.
  if (!GetAdmnConConfigDir(folder, sizeof folder)) return false;
  *path = folder;
  *path += kUpdateFileName;
  return true;
}

DWORD CheckUpdateFilePresent() {
  struct Memo {
    std::u16string folder;
    std::string hostFile;
  };
  thread_local Memo memo;
  WCHAR folder[kFolderCch];
  if (!GetAdmnConConfigDir(folder, sizeof folder)) return port::GetLastError();
  // An empty host path means that nothing has been worked out yet. A failed conversion returns
  // before the memo is touched, so the next call tries again.
  if (memo.hostFile.empty() || memo.folder != folder) {
    std::u16string path = folder;
    path += kUpdateFileName;
    char host[4096];
    if (!port::ToHostPath(path.c_str(), host, sizeof host)) return port::GetLastError();
    memo.folder = folder;
    memo.hostFile = host;
  }
  if (const int error = FilePresence(memo.hostFile); error != 0) {
    port::SetLastErrorFromErrno(error);
    return port::GetLastError();
  }
  return 0;
}

DWORD ReadUpdateFile(const std::u16string& path, std::string* content) {
  FileHandle file(port::Open(path.c_str(), port::kOpenReadOnly | port::kOpenBinary));
  if (file.fd() < 0) return port::GetLastError();
  content->clear();
  char chunk[1024];
  for (;;) {
    int n = port::Read(file.fd(), chunk, sizeof chunk);
    if (n < 0) return port::GetLastError();
    if (n == 0) break;
    content->append(chunk, static_cast<size_t>(n));
    // Checked after each chunk, so at most 5120 bytes are held: the 4096 allowed and one more
    // chunk of 1024. Exactly 4096 bytes pass.
    if (content->size() > kMaxUpdateFileBytes) {
      port::SetLastError(kErrorInvalidData);
      return kErrorInvalidData;
    }
  }
  return 0;
}

bool ParseUpdateDate(std::string_view content, SYSTEMTIME* date) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (content.substr(0, kBom.size()) == kBom) content.remove_prefix(kBom.size());
  if (content.find('\0') != std::string_view::npos) return false;
  bool found = false;
  SYSTEMTIME value{};
  while (!content.empty()) {
    size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    // Headers are skipped without being remembered, so the key counts in whichever section it
    // stands.
    if (line.front() == '[' && line.back() == ']') continue;  // a section header
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    if (!SameKey(Trim(line.substr(0, eq)), kUpdateDateKey)) continue;  // not ours
    // A second date refuses the file even if it equals the first.
    if (found || !ParseDate(Trim(line.substr(eq + 1)), &value)) return false;
    found = true;
  }
  // The caller's date is written only after the last line has passed.
  if (found) *date = value;
  return found;
}

}  // namespace updinfo
