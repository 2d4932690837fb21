#!/usr/bin/env bash
# How the console's operations grow from 10,000 to 1,000,000 clients, each
# beside a baseline doing the same work without roster, in the same run.
#
#   bench/scale.sh [--quick] [--sizes "10000 100000 1000000"] [--bin DIR]
#
# --quick is 10,000 and 100,000. Every size gets a scratch console root under
# $TMPDIR (default /tmp), seeded by `rosterctl seed`, and is removed at the
# end (also on failure or ^C). Programs: DIR (default build-release/bin, the
# release preset), sqlite3, curl, GNU time. Environment:
#   SCALE_TIMEOUT       seconds one command may take (default 900); a slower
#                       one prints "timeout"
#   SCALE_FULL_SEED_MAX largest size seeded at full durability, the default
#                       (default 10000); bigger sizes are seeded with
#                       ROSTER_DB_DURABILITY=normal, and the table says so
# 1M clients take about 6 GB of disk and, for a summary, as much memory.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bin="$here/build-release/bin"
sizes="10000 100000 1000000"
while (($#)); do
  case "$1" in
    --quick) sizes="10000 100000" ;;
    --sizes) sizes="$2"; shift ;;
    --bin) bin="$2"; shift ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) echo "scale.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
timeout_s=${SCALE_TIMEOUT:-900}
full_seed_max=${SCALE_FULL_SEED_MAX:-10000}
for tool in "$bin/rosterctl" "$bin/summary_bench" "$bin/table_bench"; do
  [[ -x $tool ]] || { echo "scale.sh: $tool missing: cmake --preset release && cmake --build --preset release" >&2; exit 2; }
done
for tool in sqlite3 curl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "scale.sh: $tool missing" >&2; exit 2; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/roster-scale.XXXXXX")
serve_pid=""
cleanup() {
  if [[ -n $serve_pid ]] && kill "$serve_pid" 2>/dev/null; then wait "$serve_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

results="$scratch/results"  # op<TAB>size<TAB>seconds<TAB>peak MB<TAB>base seconds<TAB>base peak<TAB>baseline
: > "$results"

# Runs a command under GNU time; prints "seconds peakMB", or "timeout -".
measure() {
  local out="$scratch/time.out"
  if timeout "$timeout_s" /usr/bin/time -f '%e %M' -o "$out" "$@" > /dev/null 2> "$scratch/err"; then
    awk '{printf "%.3f %.0f\n", $1, $2 / 1024}' "$out"
  elif [[ $? == 124 ]]; then
    echo "timeout -"
  else
    echo "scale.sh: failed: $*" >&2
    cat "$scratch/err" >&2
    echo "failed -"
  fi
}

record() {  # op size "secs peak" "base secs peak" baseline-text
  local secs peak base_secs base_peak
  read -r secs peak <<< "$3"
  read -r base_secs base_peak <<< "$4"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$secs" "$peak" "$base_secs" "$base_peak" "$5" \
    >> "$results"
}

# The mean seconds of `count` GETs of a URL.
get_mean() {
  local url=$1 count=$2 total=0 t
  for ((i = 0; i < count; i++)); do
    t=$(curl -s -o /dev/null -w '%{time_total}' "$url")
    total=$(awk -v a="$total" -v b="$t" 'BEGIN{print a + b}')
  done
  awk -v a="$total" -v n="$count" 'BEGIN{printf "%.5f\n", a / n}'
}

for n in $sizes; do
  root="$scratch/console-$n"
  "$bin/rosterctl" --root "$root" init > /dev/null
  db="$root/config/clientdb.db"
  durability=full
  ((n > full_seed_max)) && durability=normal
  echo "== $n clients: seeding ($durability durability)" >&2

  # Seeding, against the same rows copied by the sqlite3 shell into a database
  # of the same schema in one transaction at the same durability.
  seed=$(ROSTER_DB_DURABILITY=$durability measure "$bin/rosterctl" --root "$root" seed -n "$n")
  copy="$scratch/copy.db"
  rm -f "$copy"*
  sqlite3 "$db" .schema | grep -v '^CREATE TABLE sqlite_' | sqlite3 "$copy"
  sync_mode=FULL
  [[ $durability == normal ]] && sync_mode=NORMAL
  base=$(measure sqlite3 "$copy" "PRAGMA journal_mode=WAL; PRAGMA synchronous=$sync_mode;
    ATTACH '$db' AS s; BEGIN; INSERT INTO clients SELECT * FROM s.clients; COMMIT;")
  rm -f "$copy"*
  record "rosterctl seed ($durability)" "$n" "$seed" "$base" "sqlite3: the same rows, one transaction"

  echo "== $n clients: client list, prune --dry-run, summary" >&2
  base_all=$(measure sqlite3 "$db" "SELECT * FROM clients ORDER BY rowid")
  record "rosterctl client list" "$n" "$(measure "$bin/rosterctl" --root "$root" client list)" \
    "$base_all" "sqlite3: SELECT * in rowid order"
  record "rosterctl prune --dry-run" "$n" \
    "$(measure "$bin/rosterctl" --root "$root" prune --hours 48 --dry-run)" "$base_all" \
    "sqlite3: SELECT * in rowid order"
  record "rosterctl summary" "$n" "$(measure "$bin/rosterctl" --root "$root" summary)" \
    "$(measure sqlite3 "$db" "SELECT count(*) FROM clients;
      SELECT * FROM clients WHERE connected = 1 ORDER BY rowid;
      SELECT * FROM clients WHERE connected = 0 ORDER BY rowid;
      SELECT * FROM clients WHERE (client_type & 1) != 0 ORDER BY rowid;")" \
    "sqlite3: the summary's four statements"

  # The last page of 50 by positions (DBGetClientRecordRange behind
  # /api/clients) against the first page, through the same server.
  echo "== $n clients: last page" >&2
  "$bin/rosterctl" --root "$root" serve --listen 127.0.0.1:0 > "$scratch/serve.out" 2>&1 &
  serve_pid=$!
  url=""
  for _ in $(seq 100); do
    url=$(grep -o 'http://[^/]*/' "$scratch/serve.out" || true)
    [[ -n $url ]] && break
    sleep 0.1
  done
  if [[ -n $url ]]; then
    get_mean "${url}api/clients?offset=0&limit=50" 3 > /dev/null  # warm
    first=$(get_mean "${url}api/clients?offset=0&limit=50" 20)
    last=$(get_mean "${url}api/clients?offset=$((n - 50))&limit=50" 20)
    record "last page of 50 (serve)" "$n" "$last -" "$first -" "the first page, same server"
  fi
  if kill "$serve_pid" 2>/dev/null; then wait "$serve_pid" 2>/dev/null || true; fi
  serve_pid=""
  rm -rf "$root"
done

# Benchmarks that seed their own data: the summary in the library against
# whole-record lists, and the flat table built by adds against appends.
summary_filter=""
million=0
for n in $sizes; do
  summary_filter+="${summary_filter:+|}/$n(\$|/)"
  [[ $n == 1000000 ]] && million=1
done
echo "== summary_bench, table_bench" >&2
ROSTER_BENCH_MILLION=$million TMPDIR="$scratch" timeout "$((timeout_s * 4))" \
  "$bin/summary_bench" --benchmark_filter="BM_Summary_(Library|Lists)($summary_filter)" \
  --benchmark_format=json 2> /dev/null > "$scratch/summary.json" || true
TMPDIR="$scratch" timeout "$((timeout_s * 4))" "$bin/table_bench" \
  --benchmark_filter='^BM_(BuildByAdds|Baseline_BuildAppendOnly)/' --benchmark_format=json \
  2> /dev/null > "$scratch/table.json" || true

# Prints the table: each operation by size with its baseline, the ratio, and
# the growth from the size before.
python3 - "$results" "$scratch/summary.json" "$scratch/table.json" <<'EOF'
import json, sys

def num(s):
    try:
        return float(s)
    except ValueError:
        return None

rows = [line.rstrip('\n').split('\t') for line in open(sys.argv[1]) if line.strip()]
print('| operation | clients | seconds | peak MB | baseline | seconds | peak MB | ratio | growth |')
print('|---|---|---|---|---|---|---|---|---|')
previous = {}
for op, size, secs, peak, bsecs, bpeak, base in rows:
    s, b = num(secs), num(bsecs)
    ratio = f'{s / b:.2f}x' if s and b else '-'
    growth = '-'
    if op in previous and s and previous[op]:
        growth = f'{s / previous[op]:.1f}x'
    previous[op] = s
    print(f'| {op} | {int(size):,} | {secs} | {peak} | {base} | {bsecs} | {bpeak} | {ratio} | {growth} |')

def bench_rows(path):
    out = {}
    try:
        runs = json.load(open(path)).get('benchmarks', [])
    except (OSError, ValueError):
        return out
    for r in runs:
        if r.get('error_occurred'):
            continue
        scale = {'ns': 1e-6, 'us': 1e-3, 'ms': 1, 's': 1e3}[r.get('time_unit', 'ns')]
        out[r['name']] = (float(r['real_time']) * scale, r.get('peak_MiB', ''))
    return out

summary = bench_rows(sys.argv[2])
lists_by_size = {n.split('/')[1]: v for n, v in summary.items() if n.startswith('BM_Summary_Lists/')}
print()
print('| GetClientTableSummary (summary_bench) | clients | library ms | peak MiB | whole-record lists ms | peak MiB | ratio | growth |')
print('|---|---|---|---|---|---|---|---|')
before = None
for name, (ms, peak) in summary.items():
    if not name.startswith('BM_Summary_Library/'):
        continue
    size = name.split('/')[1]
    lists = lists_by_size.get(size)
    ratio = f'{ms / lists[0]:.2f}x' if lists else '-'
    growth = f'{ms / before:.1f}x' if before else '-'
    before = ms
    lp = f'{float(lists[1]):.0f}' if lists and lists[1] else '-'
    pk = f'{float(peak):.0f}' if peak else '-'
    lm = f'{lists[0]:.1f}' if lists else '-'
    print(f'| | {int(size):,} | {ms:.1f} | {pk} | {lm} | {lp} | {ratio} | {growth} |')

table = bench_rows(sys.argv[3])
print()
print('| flat table built by adds (table_bench) | records | library ms | append-only system calls ms | ratio |')
print('|---|---|---|---|---|')
by = {(name.split('/')[0], int(name.split('/')[1])): v for name, v in table.items()}
for size in sorted({size for _, size in by}):
    lib = by.get(('BM_BuildByAdds', size))
    base = by.get(('BM_Baseline_BuildAppendOnly', size))
    if not lib or not base:
        continue
    print(f'| AddClientTableRecByIP | {size:,} | {lib[0]:.1f} | {base[0]:.1f} | {lib[0] / base[0]:.2f}x |')
EOF
