#!/usr/bin/env bash
# Installs the Debian packages roster needs, and nothing when they are all
# present already (no root, no network needed then).
#   scripts/setup.sh main   what building the libraries and rosterctl needs
#                           (the main job, scripts/demo.sh)
#   scripts/setup.sh [test] that and the test toolchain: GoogleTest, Google
#                           Benchmark, clang and its sanitizer runtimes,
#                           clang-format, the i386 build, Chromium, Node.js
#                           and npm for the dashboard's browser test,
#                           python3-jsonschema for the JSON form's schemas
#                           (scripts/test.sh)
set -euo pipefail

MAIN_PACKAGES=(
  cmake make g++ binutils pkg-config
  libsqlite3-dev libpq-dev
  libcli11-dev nlohmann-json3-dev libfmt-dev
  libcpp-httplib-dev
  tzdata
)
TEST_PACKAGES=(
  sqlite3 postgresql
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  g++-multilib libsqlite3-dev:i386
  chromium nodejs npm
  python3-jsonschema
)

mode=${1:-test}
case "$mode" in
  main) PACKAGES=("${MAIN_PACKAGES[@]}") ;;
  test) PACKAGES=("${MAIN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "usage: scripts/setup.sh [main|test]" >&2; exit 2 ;;
esac

NATIVE=$(dpkg --print-architecture)
# A package counts as installed when dpkg says "installed" for it. A name
# without an architecture means the native one, or an architecture-free
# ("all") package: once the i386 twin of a library is installed too, the
# bare name is ambiguous to dpkg and would never count.
installed() {
  local p=$1 status
  if [[ $p == *:* ]]; then
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = installed ]
    return
  fi
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p:$NATIVE" 2>/dev/null || true)
  [ "$status" = installed ] && return 0
  dpkg-query -W -f='${Architecture} ${db:Status-Status}\n' "$p" 2>/dev/null | grep -qx 'all installed' &&
    return 0
  provided "$p"
}

# An installed package that provides the name counts too: a Node.js package
# that bundles npm conflicts with Debian's npm, so that must not be asked for.
provided() {
  dpkg-query -W -f='${db:Status-Status}\t${Provides}\n' 2>/dev/null |
    awk -F '\t' -v want="$1" '
      $1 == "installed" {
        n = split($2, names, /, */)
        for (i = 1; i <= n; i++) { sub(/ .*/, "", names[i]); if (names[i] == want) found = 1 }
      }
      END { exit !found }'
}

missing=()
for p in "${PACKAGES[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup.sh: installing ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# The i386 build links 32-bit SQLite.
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
