#!/usr/bin/env bash
# The main job from a fresh checkout: installs what it needs, builds, and runs
# roster_demo against the console root built into it (build/console/, made
# on first use). Traces go to build/console/roster-trace.log.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "${JOBS:-$(nproc)}" --target roster_demo
unset ROSTER_CONSOLE_ROOT
mkdir -p build/console
export ROSTER_TRACE_FILE=${ROSTER_TRACE_FILE:-$PWD/build/console/roster-trace.log}
exec build/bin/roster_demo "$@"
