/*
 * Finds the PostgreSQL connection string, from the environment first and then from a file in the
 * given folder, and renders such a string for display with the password value masked.
 */
#include "console/clientdb/pg_config.h"

#include <libpq-fe.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "outside/clientdb.h"

namespace clientdb {

DWORD ReadPgConnInfo(const std::string& folder, bool* configured, std::string* conninfo) {
  *configured = false;
  const char* variable = std::getenv(kPgConnInfoVariable);
  // A variable that is set but empty counts as unset, so the file is still tried.
  if (variable != nullptr && *variable != '\0') {
    *configured = true;
    conninfo->assign(variable);
    return 0;
  }
  std::ifstream file(folder + kPgConnInfoFileName);
  // A missing file is no error: the call returns 0 with `configured` false. Other open failures
  // are reported.
  if (!file.is_open()) return errno == ENOENT ? 0 : kDbErrorNoConsole;
  // Lines are joined; a line that starts with '#' is a comment.
  std::string line;
  std::string joined;
  while (std::getline(file, line)) {
    if (!line.empty() && line[0] == '#') continue;
    if (!joined.empty()) joined.push_back(' ');
    joined += line;
  }
  // getline stops at the end of the file and on a read error alike; only bad() tells them apart.
  if (file.bad()) return kDbErrorNoConsole;
  *configured = true;
  *conninfo = joined;
  return 0;
}

std::string MaskConnInfo(const std::string& conninfo) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  PQfreemem(error);
  if (options == nullptr) return "(a connection string that does not parse)";
  std::ostringstream out;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val == nullptr) continue;
    if (out.tellp() > 0) out << ' ';
    out << o->keyword << '=';
    if (std::string(o->keyword) == "password") {
      out << "****";
      continue;
    }
    out << '\'';
    for (const char* c = o->val; *c != '\0'; ++c) {
      // Escaped as libpq expects inside quotes: it's becomes 'it\'s'.
      if (*c == '\'' || *c == '\\') out << '\\';
      out << *c;
    }
    out << '\'';
  }
  PQconninfoFree(options);
  return out.str();
}

}  // namespace clientdb
