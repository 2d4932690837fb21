# Sourced by scripts/test.sh (or by hand: `source scripts/test-postgres.sh;
# start_test_postgres`): a throwaway PostgreSQL server for the PostgreSQL
# run of the client database tests. It listens on a Unix socket in a
# temporary folder only (no TCP port), keeps its data there without fsync,
# and runs as an unprivileged user: PostgreSQL refuses to run as root, so
# root runs it as "nobody". stop_test_postgres (a trap on EXIT) stops it
# and removes the folder. Exports ROSTER_TEST_POSTGRES.

_test_pg_bin() {
  local bin
  for bin in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    [ -x "$bin/pg_ctl" ] && { echo "$bin"; return 0; }
  done
  command -v pg_ctl >/dev/null && dirname "$(command -v pg_ctl)"
}

start_test_postgres() {
  local bin
  bin=$(_test_pg_bin) || true
  if [ -z "$bin" ]; then
    echo "test-postgres: no PostgreSQL server installed; its test run will skip" >&2
    return 0
  fi
  TEST_PG_DIR=$(mktemp -d /tmp/roster-pg.XXXXXX)
  TEST_PG_RUN=()
  if [ "$(id -u)" -eq 0 ]; then
    chown nobody "$TEST_PG_DIR"
    TEST_PG_RUN=(runuser -u nobody --)
  fi
  trap stop_test_postgres EXIT
  "${TEST_PG_RUN[@]}" "$bin/initdb" -D "$TEST_PG_DIR/data" -U roster --auth=trust -E UTF8 \
    --no-sync >"$TEST_PG_DIR/initdb.log" 2>&1 || { cat "$TEST_PG_DIR/initdb.log" >&2; return 1; }
  "${TEST_PG_RUN[@]}" "$bin/pg_ctl" -D "$TEST_PG_DIR/data" -l "$TEST_PG_DIR/server.log" -w \
    -o "-c listen_addresses='' -k $TEST_PG_DIR -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=300" \
    start >/dev/null || { cat "$TEST_PG_DIR/server.log" >&2; return 1; }
  export ROSTER_TEST_POSTGRES="host=$TEST_PG_DIR user=roster dbname=postgres"
  echo "test-postgres: server on $TEST_PG_DIR"
}

stop_test_postgres() {
  [ -n "${TEST_PG_DIR:-}" ] || return 0
  local bin
  bin=$(_test_pg_bin) || true
  "${TEST_PG_RUN[@]}" "$bin/pg_ctl" -D "$TEST_PG_DIR/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$TEST_PG_DIR"
  TEST_PG_DIR=
}
