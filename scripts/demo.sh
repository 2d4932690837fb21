#!/usr/bin/env bash
# The main job from a fresh checkout: installs what building needs (not the
# test toolchain), builds the libraries, the modules and rosterctl in
# build-main/, and runs `rosterctl demo` on a console root at rosterctl's
# default place ($XDG_DATA_HOME/roster/console, else
# ~/.local/share/roster/console), which stays there to explore. Arguments go
# to the demo (e.g. --clients 500). Traces go to <root>/roster-trace.log.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh main
cmake --preset main >/dev/null
cmake --build --preset main -j "${JOBS:-$(nproc)}" >/dev/null
# The demo empties the root it works on: never one named from outside.
unset ROSTER_CONSOLE_ROOT ROSTER_CONFIG_DIR ROSTER_VIRUSLOG_DIR ROSTER_WEBCONSOLE_DIR ROSTER_TRACE_FILE
exec build-main/bin/rosterctl demo --reset "$@"
