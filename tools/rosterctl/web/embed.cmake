# Writes OUT, a C++ source that holds the bytes of IN as
# rosterctl::serve::kPage (terminated) and kPageSize.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('[^']+',){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp"
  "// Generated from web/index.html by web/embed.cmake; do not edit.\n"
  "#include \"tools/rosterctl/serve_page.h\"\n\n"
  "namespace rosterctl::serve {\n\n"
  "const char kPage[] = {\n${bytes}'\\0'};\n"
  "const size_t kPageSize = ${size};\n\n"
  "}  // namespace rosterctl::serve\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
