// mkconsole PATH: lays out a console root folder at PATH (the root, config/,
// viruslog/, webconsole/cgi/, the sibling modules) and prints the line that
// points the console libraries at it:
//   eval "$(mkconsole /srv/console)"
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "tools/console_layout.h"

namespace {

// The path goes into a line meant for the shell: single-quoted, so that no
// character of it is read as shell syntax.
std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    std::fprintf(stderr, "usage: mkconsole PATH\n");
    return 2;
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path root = fs::absolute(argv[1], ec);
  std::string error = ec ? ec.message() : "";
  if (ec || !tools::LayOutConsoleRoot(root, &error)) {
    std::fprintf(stderr, "mkconsole: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::string text = root.lexically_normal().string();
  if (text.back() != '/') text += '/';
  std::printf("export ROSTER_CONSOLE_ROOT=%s\n", ShellQuote(text).c_str());
  return 0;
}
