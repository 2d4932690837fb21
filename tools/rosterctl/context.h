// What every subcommand of rosterctl shares: the console root it works on,
// the output form, and the one kind of failure that ends a command with a
// single line on stderr.
#ifndef ROSTER_TOOLS_ROSTERCTL_CONTEXT_H_
#define ROSTER_TOOLS_ROSTERCTL_CONTEXT_H_

#include <stdexcept>
#include <string>

#include "roster/record.h"
#include "tools/rosterctl/record_json.h"

namespace rosterctl {

// Ends the command: main prints "rosterctl: <message>" and exits with
// `code` (1 unless said otherwise).
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message, int code = 1)
      : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// How much a long operation prints: one summary line by default, every
// item with --verbose, nothing but failures with --quiet.
enum class Verbosity { kQuiet, kNormal, kVerbose };

struct Context {
  std::string rootOption;     // --root
  std::string contextOption;  // --context: a named root of the context file
  std::string configOption;   // --config: the context file
  std::string format;         // --format
  bool json = false;          // --json, --format json or record
  bool record = false;        // --format record: records in their byte-exact form
  bool quiet = false;         // --quiet
  bool verbose = false;       // --verbose
  std::string root;           // resolved by Prepare(), ends with '/'

  Verbosity verbosity() const {
    return quiet ? Verbosity::kQuiet : verbose ? Verbosity::kVerbose : Verbosity::kNormal;
  }

  // Resolves the console root (--root, else --context, else
  // ROSTER_CONSOLE_ROOT, else the context file's default context, else the
  // default) and points the console libraries at it (the trace log library
  // then keeps the root's errors in <root>/roster-trace.log unless
  // ROSTER_TRACE_FILE says otherwise). Every command calls it before its
  // first library call.
  void Prepare();
  // Prepare(), and refuses a root that `init` has not laid out, where every
  // database call would fail as if the client were unknown.
  void PrepareLaidOut();
};

// $XDG_DATA_HOME/roster/console, else ~/.local/share/roster/console.
std::string DefaultConsoleRoot();

// The text of a file, or of standard input for "-".
std::string ReadInput(const std::string& path);
// A record or sub-record from a JSON file; bad JSON fails naming the field.
CLIENTTABLEREC ReadRecordFile(const std::string& path);
void ReadSubRecordFile(const std::string& path, SubRecord part, void* data);

// Computer names and GUIDs as a person types them.
std::u16string NameArgument(const std::string& utf8);
DWORD IpArgument(const std::string& text);
WORD IdArgument(const std::string& text, const char* what);

}  // namespace rosterctl

#endif  // ROSTER_TOOLS_ROSTERCTL_CONTEXT_H_
