// rosterctl trace: the trace log, filtered by level and function. Lines are
// "date time thread level module function file:line message" (the trace log
// library's layout).
#include <fmt/core.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>

#include "tools/rosterctl/commands.h"
#include "tools/rosterctl/output.h"
#include "tools/rosterctl/text.h"

namespace rosterctl {
namespace {

struct TraceOptions {
  int level = 8;
  std::string function;
  // Zero means no limit, so every matching line is kept.
  size_t tail = 0;
};

struct TraceLine {
  std::string time, thread, level, module, function, source, message;
};

// Splits off seven whitespace-separated fields and leaves the rest of the line as the message,
// which may be empty. With fewer than seven fields it returns false, and t may then be partly
// filled.
bool Parse(const std::string& line, TraceLine* t) {
  std::istringstream in(line);
  std::string date, clock;
  if (!(in >> date >> clock >> t->thread >> t->level >> t->module >> t->function >> t->source)) {
    return false;
  }
  t->time = date + " " + clock;
  std::getline(in, t->message);
  // Only the single separating space goes; further leading spaces belong to the message.
  if (!t->message.empty() && t->message[0] == ' ') t->message.erase(0, 1);
  return true;
}

void Show(Context& ctx, const TraceOptions& o) {
  ctx.Prepare();
  const char* file = std::getenv("ROSTER_TRACE_FILE");
  const std::string path = file && *file ? file : ctx.root + "roster-trace.log";
  // The generation rotated away holds the older lines.
  std::ifstream older(path + ".1");
  std::ifstream in(path);
  if (!in && !older) throw Failure("no trace log at " + path);
  std::deque<TraceLine> kept;
  std::string line;
  for (std::ifstream* generation : {&older, &in}) {
    while (*generation && std::getline(*generation, line)) {
      TraceLine t;
      if (!Parse(line, &t)) continue;
      const auto level = ParseNumber(t.level, 0xFFFFFFFFu);
      if (!level || *level > static_cast<uint64_t>(o.level)) continue;
      if (!o.function.empty() && t.function != o.function) continue;
      kept.push_back(std::move(t));
      if (o.tail && kept.size() > o.tail) kept.pop_front();
    }
  }
  if (ctx.json) {
    Json rows = Json::array();
    for (const TraceLine& t : kept) {
      rows.push_back({{"time", t.time},
                      {"thread", t.thread},
                      {"level", std::stoul(t.level)},
                      {"module", t.module},
                      {"function", t.function},
                      {"source", t.source},
                      {"message", t.message}});
    }
    PrintJson(rows);
    return;
  }
  Table table({"TIME", "LEVEL", "FUNCTION", "SOURCE", "MESSAGE"});
  for (const TraceLine& t : kept) table.Row({t.time, t.level, t.function, t.source, t.message});
  table.Print();
}

}  // namespace

void AddTraceCommand(CLI::App& app, Context& ctx) {
  // The callback runs during parsing, after this function has returned, so its shared copy keeps
  // the options that CLI11 writes into alive. The context is held by reference and must outlive
  // the parse.
  auto o = std::make_shared<TraceOptions>();
  CLI::App* cmd = app.add_subcommand(
      "trace", "Show the trace log (ROSTER_TRACE_FILE, else <root>/roster-trace.log)");
  cmd->add_option("--level", o->level,
                  "show levels up to this one (1 errors, 2 information, 8 detail)")
      ->check(CLI::Range(0, 8))
      ->capture_default_str();
  cmd->add_option("--function", o->function, "only lines of this function");
  cmd->add_option("-n,--tail", o->tail, "only the last N matching lines");
  cmd->callback([&ctx, o] { Show(ctx, *o); });
}

}  // namespace rosterctl
