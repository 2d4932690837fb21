// Tables, JSON and the progress bar of rosterctl.
#include "tools/rosterctl/output.h"

#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "roster/clientdb_errors.h"
#include "outside/clientdb.h"
#include "tools/rosterctl/json_form.h"
#include "tools/rosterctl/text.h"

namespace rosterctl {

namespace {

// Display width in characters, not bytes.
size_t Width(const std::string& s) {
  // Counts every byte except UTF-8 continuation bytes, whose top two bits are 10. "é" is stored as
  // C3 A9: C3 counts, A9 does not, so its width is 1. The count is of code points, so a
  // double-width character also counts as 1.
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

void Table::Print() const {
  if (rows_.empty()) {
    fmt::print("(none)\n");
    return;
  }
  // Every width is settled before the first line goes out, which is why all rows must be held
  // until here. A column is as wide as its widest cell or its header, whichever is longer.
  std::vector<size_t> widths(headers_.size());
  for (size_t i = 0; i < headers_.size(); ++i) widths[i] = Width(headers_[i]);
  for (const auto& row : rows_) {
    for (size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], Width(row[i]));
    }
  }
  // Pads each cell but the last to its column width plus two blanks: in a column 5 wide, "ab" is
  // followed by 5 - 2 + 2 = 5 blanks. The subtraction cannot go below zero, because the widths
  // were taken from these same cells. For a line of blanks only, find_last_not_of gives npos, and
  // npos + 1 is 0, so the whole line is erased.
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out;
    for (size_t i = 0; i < cells.size(); ++i) {
      out += cells[i];
      if (i + 1 < cells.size()) out += std::string(widths[i] - Width(cells[i]) + 2, ' ');
    }
    // An empty last cell leaves no blanks at the end of the line.
    out.erase(out.find_last_not_of(' ') + 1);
    fmt::print("{}\n", out);
  };
  if (ColourOn(stdout)) {
    // Bold headers; the padding is counted on the plain text.
    std::string out;
    for (size_t i = 0; i < headers_.size(); ++i) {
      out += "\033[1m" + headers_[i] + "\033[0m";
      if (i + 1 < headers_.size()) out += std::string(widths[i] - Width(headers_[i]) + 2, ' ');
    }
    fmt::print("{}\n", out);
  } else {
    line(headers_);
  }
  for (const auto& row : rows_) line(row);
}

// The parameter is moved from first, so the sizes are read from the member headers_. This relies
// on headers_ being declared before widths_ in the class.
StreamedTable::StreamedTable(std::vector<std::string> headers)
    : headers_(std::move(headers)), widths_(headers_.size()) {
  for (size_t i = 0; i < headers_.size(); ++i) widths_[i] = Width(headers_[i]);
}

void StreamedTable::Row(std::vector<std::string> cells) {
  block_.push_back(std::move(cells));
  // rows_ counts the whole list, while block_ holds only what is not yet printed. With 1025 rows,
  // the first 1024 go out from here and the last one waits for Finish.
  ++rows_;
  if (block_.size() == kBlockRows) Flush();
}

// Widens the columns to fit the block, prints it and empties it. widths_ is kept from block to
// block, so a later block can be wider than lines already printed, but not narrower.
void StreamedTable::Flush() {
  for (const auto& row : block_) {
    for (size_t i = 0; i < row.size() && i < widths_.size(); ++i) {
      widths_[i] = std::max(widths_[i], Width(row[i]));
    }
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out;
    for (size_t i = 0; i < cells.size(); ++i) {
      out += cells[i];
      if (i + 1 < cells.size()) out.append(widths_[i] - Width(cells[i]) + 2, ' ');
    }
    out.erase(out.find_last_not_of(' ') + 1);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
  };
  // The header waits for the first block so that its padding takes those rows into account. An
  // empty list gets no header, which leaves Finish to print "(none)" alone.
  if (!headerPrinted_ && !block_.empty()) {
    line(headers_);
    headerPrinted_ = true;
  }
  for (const auto& row : block_) line(row);
  block_.clear();
}

// Must be called after the last Row, since a block that is not full is printed only from here.
// When the row count is a multiple of 1024 the block is already empty, and Flush prints nothing.
void StreamedTable::Finish() {
  Flush();
  if (rows_ == 0) fmt::print("(none)\n");
}

// A text that is not UTF-8 (a stored GUID, an argument) is written with
// replacement characters: dump() would throw after the change was made.
std::string JsonText(const Json& json, int indent) {
  return json.dump(indent, ' ', false, Json::error_handler_t::replace);
}

void PrintJson(const Json& json) { fmt::print("{}\n", JsonText(json, 2)); }

bool ColourOn(std::FILE* out) {
  const char* noColour = std::getenv("NO_COLOR");
  if (noColour && *noColour) return false;
  const char* term = std::getenv("TERM");
  if (term && std::string_view(term) == "dumb") return false;
  return isatty(fileno(out)) == 1;
}

// The separator goes in front of an element, because at the time of writing it is not known
// whether another follows. The line is left open for the next Add or for Finish.
void StreamedJsonArray::Add(const Json& element) {
  std::string text = JsonText(element, 2);
  const std::string inner(indent_ + 2, ' ');
  std::string out = count_ == 0 ? "[\n" : ",\n";
  out += inner;
  // dump() lays the element out as if it stood at the left margin, so each line is shifted to its
  // depth. JSON escapes line breaks inside strings, so each '\n' met here is layout. At depth 1,
  // indent_ is 2 and every line of the element moves in by 4 blanks.
  for (char c : text) {
    out += c;
    if (c == '\n') out += inner;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  ++count_;
}

void StreamedJsonArray::Finish() {
  if (count_ == 0) {
    fmt::print("[]");
  } else {
    fmt::print("\n{}]", std::string(indent_, ' '));
  }
}

std::string Hex(uint64_t value) { return fmt::format("0x{:x}", value); }

std::string TimeText(const CLIENTTIME& t) {
  const SYSTEMTIME& s = t.st;
  // A zeroed time has year 0, so a record whose time was not filled in reads as "never".
  if (s.wYear == 0) return "never";
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", s.wYear, s.wMonth, s.wDay, s.wHour,
                     s.wMinute);
}

namespace {

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

std::string StatusText(DWORD status) {
  // The connected bit is masked out before the names are looked up, because its word is put in
  // front separately and is there for both states. The hexadecimal value still shows the full
  // status.
  std::vector<std::string> names = StatusNames(status & ~kDbStatusConnected);
  names.insert(names.begin(), (status & kDbStatusConnected) ? "connected" : "disconnected");
  return Joined(names) + " (" + Hex(status) + ")";
}

std::string TaskText(QWORD tasks) {
  return tasks == 0 ? "none" : Joined(TaskNames(tasks)) + " (" + Hex(tasks) + ")";
}

std::vector<std::string> ClientColumns() {
  return {"GUID", "NAME", "IP", "GROUP", "POLICY", "STATUS", "TASKS", "OS", "LAST CONNECTION"};
}

// The cells must stay in the order of ClientColumns. PrintClient pairs the two by index, and the
// prune command picks cells 0, 1, 2 and 8 from this row.
std::vector<std::string> ClientRow(const CLIENTTABLEREC& rec) {
  const CAINFO& ca = rec.caInfo;
  return {NarrowField(ca.szClientGUID, sizeof(ca.szClientGUID)),
          FieldText(ca.wszComputerName),
          FormatIp(ca.dwIPAddress),
          std::to_string(ca.wGroupID),
          std::to_string(ca.wPolicyID),
          StatusText(ca.dwStatus),
          TaskText(ca.dwfOfflineTask),
          FieldText(rec.osInfo.wszOSVersion),
          TimeText(ca.stLastConnection)};
}

void PrintClient(const CLIENTTABLEREC& rec) {
  const std::vector<std::string> names = ClientColumns();
  const std::vector<std::string> values = ClientRow(rec);
  for (size_t i = 0; i < names.size(); ++i) fmt::print("{:<16} {}\n", names[i], values[i]);
  fmt::print("{:<16} {}\n", "DOMAIN", FieldText(rec.caInfo.wszDomainName));
  fmt::print("{:<16} {}\n", "USER", FieldText(rec.caInfo.wszUserName));
  fmt::print("{:<16} {}\n", "CLIENT TYPE", Hex(rec.caInfo.dwClientType));
  fmt::print("{:<16} {}\n", "PRODUCT", FieldText(rec.avInfo.wszProductName));
  fmt::print("{:<16} {}\n", "LAST UPDATE", TimeText(rec.avInfo.stLastUpdate));
  fmt::print("{:<16} {}\n", "NEW VIRUSES", Val(rec.avInfo.dwNewVirusCount));
}

// Whether stderr is a terminal is asked once, here. lastDraw_ copies start_, so start_ has to stay
// declared before it.
Progress::Progress(std::string label, uint64_t total)
    : label_(std::move(label)),
      total_(total),
      terminal_(isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

Progress::~Progress() { Clear(); }

// Writes nothing unless a bar is on the line, so a second call or the destructor does no harm.
// With drawn_ reset, the next Step need not wait out the 100 ms between redraws.
void Progress::Clear() {
  if (!drawn_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  drawn_ = false;
}

void Progress::Step(uint64_t n) {
  // The count goes up before any early return, so a later redraw shows the true figure even when
  // steps in between were not drawn.
  done_ += n;
  if (!terminal_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < std::chrono::seconds(1)) return;
  // At most ten redraws a second; the last step of the total is drawn at once.
  if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100) && done_ != total_) return;
  lastDraw_ = now;
  Draw();
}

void Progress::Draw() {
  constexpr int kBar = 30;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // The product is taken before the division, which rounds down: 50 of 200 gives 30 * 50 / 200 =
  // 7, so 7 '#' and 23 '.'. A total of 0 shows a full bar and avoids dividing by zero.
  const int filled = total_ ? static_cast<int>(kBar * done_ / total_) : kBar;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBar - filled), '.');
  // The carriage return redraws over the old bar, and the erase sequence at the end removes what
  // is left of a longer previous line.
  std::fprintf(stderr, "\r%s [%s] %llu/%llu %.0f/s\033[K", label_.c_str(), bar.c_str(),
               static_cast<unsigned long long>(done_), static_cast<unsigned long long>(total_),
               seconds > 0 ? done_ / seconds : 0.0);
  std::fflush(stderr);
  drawn_ = true;
}

std::string DbErrorPhrase(DWORD error) {
  return fmt::format("database error {}: {}", error, DBGetErrorText(error));
}

}  // namespace rosterctl
