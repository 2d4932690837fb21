#!/usr/bin/env bash
# The whole test suite from a fresh checkout: installs what it needs,
# configures, builds and runs every test; then again under AddressSanitizer
# and UndefinedBehaviorSanitizer, again as an i386 (-m32) build, the
# concurrency tests under ThreadSanitizer, and the fuzz targets for a bounded
# time.
#   scripts/test.sh            everything
#   scripts/test.sh quick      the plain build's suite only
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
export TZ=${TZ:-UTC}

run_suite() {  # <preset> [ctest args...]
  local preset=$1; shift
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$JOBS"
  ctest --preset "$preset" -j "$JOBS" "$@"
}

# The style is clang-format's.
git ls-files -z '*.cc' '*.h' | xargs -0 clang-format --dry-run --Werror

run_suite default
[ "${1:-}" = "quick" ] && exit 0
run_suite asan
run_suite i386
run_suite tsan -L concurrency

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$JOBS"
for target in build-fuzz/bin/*_fuzz; do
  [ -x "$target" ] || continue
  corpus=$(mktemp -d)
  echo "fuzzing $(basename "$target") for ${FUZZ_SECONDS}s"
  "$target" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 "$corpus"
  rm -rf "$corpus"
done
echo "all suites passed"
