#!/usr/bin/env bash
# The main job from a fresh copy of the committed tree, as the README's first
# command runs it, with a small client count; the console root lands in a
# home folder of its own.
#   main_job_test.sh SOURCE-TREE
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/clone" "$work/home"
git -C "$src" archive HEAD | tar -x -C "$work/clone"
env -u XDG_DATA_HOME HOME="$work/home" JOBS="${JOBS:-4}" \
  "$work/clone/scripts/demo.sh" --clients 150 --groups 3 --flat 10 | tee "$work/out"
grep -q "^after 3 rounds: \([0-9]*\) of \1 moved clients.*; \([0-9]*\) of \2 pending tasks are still raised$" "$work/out"
root="$work/home/.local/share/roster/console"
test -f "$root/roster.dat" && test -f "$root/config/clientdb.db"
"$work/clone/build-main/bin/rosterctl" --root "$root" table check >/dev/null
echo "main job: 1 passed, 0 failed"
