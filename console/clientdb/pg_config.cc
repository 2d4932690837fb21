/*
 * Finds the libpq connection string for the server and prepares connection strings and error texts
 * for display. The environment is asked first, and the file only when that gives nothing. Both
 * masking functions let libpq parse the string to learn which value is the password.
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
  // A variable that is set but empty counts as unset, and the file is still looked at.
  if (variable != nullptr && *variable != '\0') {
    *configured = true;
    conninfo->assign(variable);
    return 0;
  }
  std::ifstream file(folder + kPgConnInfoFileName);
  // Only a missing file means that no server is configured; one that exists but can't be opened is
  // reported as an error.
  if (!file.is_open()) return errno == ENOENT ? 0 : kDbErrorNoConsole;
  // Lines are joined; a line that starts with '#' is a comment.
  std::string line;
  std::string joined;
  while (std::getline(file, line)) {
    if (!line.empty() && line[0] == '#') continue;
    // The lines "host=db1", "# test" and "port=5432" become "host=db1 port=5432".
    if (!joined.empty()) joined.push_back(' ');
    joined += line;
  }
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
      if (*c == '\'' || *c == '\\') out << '\\';
      out << *c;
    }
    out << '\'';
  }
  PQconninfoFree(options);
  return out.str();
}

std::string MaskServerMessage(const char* message, const std::string& conninfo) {
  std::string text;
  for (const char* c = message != nullptr ? message : ""; *c != '\0'; ++c) {
    if (*c == '\n') {
      while (c[1] == ' ' || c[1] == '\t') ++c;
      if (c[1] != '\0') text += "; ";
      continue;
    }
    text.push_back(*c == '\r' || *c == '\t' ? ' ' : *c);
  }
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  PQfreemem(error);
  if (options == nullptr) return text;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    // An empty password is skipped, since find would match it at every position.
    if (o->val == nullptr || *o->val == '\0' || std::string(o->keyword) != "password") continue;
    const std::string secret = o->val;
    // The search resumes behind the four asterisks, so a password of "*" isn't found again in its
    // own mask.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 4)) {
      text.replace(at, secret.size(), "****");
    }
  }
  PQconninfoFree(options);
  return text;
}

}  // namespace clientdb
