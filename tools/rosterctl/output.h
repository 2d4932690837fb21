// How rosterctl shows what it found: aligned tables for people, JSON for
// programs, and a progress bar for long work on a terminal.
#ifndef ROSTER_TOOLS_ROSTERCTL_OUTPUT_H_
#define ROSTER_TOOLS_ROSTERCTL_OUTPUT_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "roster/record.h"
#include "tools/rosterctl/record_json.h"

namespace rosterctl {

class Table {
 public:
  explicit Table(std::vector<std::string> headers) : headers_(std::move(headers)) {}
  void Row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  size_t size() const { return rows_.size(); }
  void Print() const;  // to stdout; "(none)" for no rows

 private:
  std::vector<std::string> headers_;
  std::vector<std::vector<std::string>> rows_;
};

// A table printed as its rows come, for lists as long as the database:
// rows are kept and aligned a block at a time, the widths taken from the
// block and every block before it (a column only widens). A list of one
// block prints exactly as Table does.
class StreamedTable {
 public:
  static constexpr size_t kBlockRows = 1024;
  explicit StreamedTable(std::vector<std::string> headers);
  void Row(std::vector<std::string> cells);
  size_t size() const { return rows_; }
  void Finish();  // the last block; "(none)" for no rows

 private:
  void Flush();
  std::vector<std::string> headers_;
  std::vector<size_t> widths_;
  std::vector<std::vector<std::string>> block_;
  size_t rows_ = 0;
  bool headerPrinted_ = false;
};

void PrintJson(const Json& json);
// `json` as text (dump's indent), any text in it that is not UTF-8 with
// U+FFFD in its place.
std::string JsonText(const Json& json, int indent);

// Colour for a terminal: `out` is one, TERM is not "dumb" and NO_COLOR is
// not set to a non-empty value (no-color.org).
bool ColourOn(std::FILE* out);

// A JSON array printed as its elements come, in the form PrintJson gives
// an array nested `depth` levels deep (0: the whole document): Begin
// prints nothing, each Add one element, Finish the brackets' end. The
// caller prints what surrounds it.
class StreamedJsonArray {
 public:
  explicit StreamedJsonArray(int depth = 0) : indent_(static_cast<size_t>(depth) * 2) {}
  void Add(const Json& element);
  size_t size() const { return count_; }
  void Finish();  // "]" (or "[]"), no newline

 private:
  size_t indent_;
  size_t count_ = 0;
};

// The columns that list a client, and its row.
std::vector<std::string> ClientColumns();
std::vector<std::string> ClientRow(const CLIENTTABLEREC& rec);
// "name: value" lines for one record.
void PrintClient(const CLIENTTABLEREC& rec);

std::string TimeText(const CLIENTTIME& t);  // "2025-01-31 14:05" or "never"
// "database error 15: a read or write failed (...)": a value of the client
// database library with its text.
std::string DbErrorPhrase(DWORD error);
std::string Hex(uint64_t value);

// "connected, statistics flag (0xa)"; "disconnected (0x0)"; tasks "none".
std::string StatusText(DWORD status);
std::string TaskText(QWORD tasks);

// Shows "label [####....] done/total rate/s" on stderr once the work has
// run a second, and only when stderr is a terminal; cleared when done.
class Progress {
 public:
  Progress(std::string label, uint64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void Step(uint64_t n = 1);
  // Takes the bar off the line so that a line of output can go out; the
  // next Step draws it again.
  void Clear();

 private:
  void Draw();
  std::string label_;
  uint64_t total_;
  uint64_t done_ = 0;
  bool terminal_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace rosterctl

#endif  // ROSTER_TOOLS_ROSTERCTL_OUTPUT_H_
