// The console root and the inputs of rosterctl.
#include "tools/rosterctl/context.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "tools/rosterctl/contexts.h"
#include "tools/rosterctl/text.h"

namespace rosterctl {

std::string DefaultConsoleRoot() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME counts as unset, so it falls to HOME and gives no root relative to
  // the working directory.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/roster/console";
  const char* home = std::getenv("HOME");
  if (!home || !*home)
    throw Failure("no console root: give --root, or set ROSTER_CONSOLE_ROOT or HOME");
  return std::string(home) + "/.local/share/roster/console";
}

// Each step runs only while `chosen` is still empty, so an empty value counts as not given. The
// context file is read only when a step needs it: with --root, or with ROSTER_CONSOLE_ROOT and no
// --context, a malformed file stops nothing.
void Context::Prepare() {
  std::string chosen = rootOption;
  if (!chosen.empty() && !contextOption.empty()) {
    throw Failure("give --root or --context, not both", 2);
  }
  if (chosen.empty() && !contextOption.empty()) {
    chosen = ContextRoot(ReadContextFile(configOption), contextOption);
  }
  if (chosen.empty()) {
    const char* env = std::getenv("ROSTER_CONSOLE_ROOT");
    if (env && *env) chosen = env;
  }
  if (chosen.empty()) {
    const ContextFile file = ReadContextFile(configOption);
    chosen = file.defaultName.empty() ? DefaultConsoleRoot() : ContextRoot(file, file.defaultName);
  }
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(chosen, ec);
  if (ec) throw Failure("console root " + chosen + ": " + ec.message());
  // From /srv, a choice of a/../lab becomes /srv/lab and then /srv/lab/. The closing slash matters
  // because names are appended to `root` directly, as PrepareLaidOut() does with "config".
  root = path.lexically_normal().string();
  if (root.back() != '/') root.push_back('/');
  // Overwrites the user's own value, so that a relative path or a root chosen by option reaches
  // the libraries in its resolved form.
  setenv("ROSTER_CONSOLE_ROOT", root.c_str(), 1);
}

void Context::PrepareLaidOut() {
  Prepare();
  std::error_code ec;
  if (!std::filesystem::is_directory(root + "config", ec)) {
    throw Failure("console root " + root + " is not laid out: run `rosterctl init` first");
  }
}

std::string ReadInput(const std::string& path) {
  if (path == "-") {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  // An empty file sets the fail bit of `text`, which is not tested, and gives an empty string.
  text << in.rdbuf();
  if (in.bad()) throw Failure("cannot read " + path);
  return text.str();
}

CLIENTTABLEREC ReadRecordFile(const std::string& path) {
  CLIENTTABLEREC rec;
  try {
    const Json json = ParseJsonText(ReadInput(path));
    // The readable form leaves out what it cannot show: it makes no record.
    if (json.is_object() && json.contains("guid") && !json.contains("caInfo")) {
      // Not a RecordJsonError, so it passes the handler below and keeps exit code 2; a record that
      // does not parse ends with 1.
      throw Failure(path +
                        ": this is the readable form of a client (--json); a record is read in its "
                        "byte-exact form: rosterctl --format record client show GUID",
                    2);
    }
    RecordFromJson(json, &rec);
  } catch (const RecordJsonError& e) {
    throw Failure(path + ": " + e.what());
  }
  return rec;
}

void ReadSubRecordFile(const std::string& path, SubRecord part, void* data) {
  try {
    SubRecordFromJson(part, ParseJsonText(ReadInput(path)), data);
  } catch (const RecordJsonError& e) {
    throw Failure(path + ": " + e.what());
  }
}

std::u16string NameArgument(const std::string& utf8) {
  const auto wide = Utf8ToUtf16(utf8);
  if (!wide) throw Failure("computer name is not UTF-8: " + utf8, 2);
  // The length counts UTF-16 units, not characters: one outside the basic plane takes two. One
  // unit of CLIENT_NAME_CCH stays free.
  if (wide->size() > CLIENT_NAME_CCH - 1) {
    throw Failure("computer name of " + std::to_string(wide->size()) + " units does not fit " +
                      std::to_string(CLIENT_NAME_CCH - 1),
                  2);
  }
  return *wide;
}

DWORD IpArgument(const std::string& text) {
  const auto ip = ParseIp(text);
  if (!ip) throw Failure("not an IP address: " + text + " (give 10.0.0.1 or a number)", 2);
  return *ip;
}

WORD IdArgument(const std::string& text, const char* what) {
  // The bound makes the cast to WORD lossless: 65536 is refused and does not wrap to 0.
  const auto v = ParseNumber(text, 0xFFFF);
  if (!v) throw Failure(std::string("not a ") + what + " ID (0 to 65535): " + text, 2);
  return static_cast<WORD>(*v);
}

}  // namespace rosterctl
