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
scripts/setup.sh test

# A throwaway PostgreSQL server for the client database's second run.
source scripts/test-postgres.sh
start_test_postgres

JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
export TZ=${TZ:-UTC}

PASSED=0
FAILED=0
run_suite() {  # <preset> [ctest args...]
  local preset=$1; shift
  local log
  log=$(mktemp)
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$JOBS"
  local rc=0
  ctest --preset "$preset" -j "$JOBS" --timeout 600 "$@" 2>&1 | tee "$log" || rc=$?
  local summary
  summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  rm -f "$log"
  if [[ $summary =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    FAILED=$((FAILED + BASH_REMATCH[1]))
    PASSED=$((PASSED + BASH_REMATCH[2] - BASH_REMATCH[1]))
  fi
  if [ "$rc" -ne 0 ]; then
    echo "suite: $PASSED passed, $FAILED failed"
    exit "$rc"
  fi
}

# The style is clang-format's.
git ls-files -z '*.cc' '*.h' | xargs -0 clang-format --dry-run --Werror

run_suite default
if [ "${1:-}" = "quick" ]; then
  echo "suite: $PASSED passed, $FAILED failed"
  exit 0
fi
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
echo "suite: $PASSED passed, $FAILED failed"
