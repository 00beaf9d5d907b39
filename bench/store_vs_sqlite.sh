#!/bin/bash
# The store through kestrumd against SQLite in one run: starts a kestrumd on a fresh data
# directory with the store routines, then build/bench/store_bench loads Sales facts through
# AddFactData^OV51 (200 a request) and into an in-memory SQLite database, times the crosstab at
# 250,000, 500,000 and 1,000,000 facts against SQLite's, then by the size of its answer (180,
# 12,400 and 124,000 cells over as many facts, each checked cell by cell against SQLite, the best
# of $REPEAT runs, default 3), the table stream and the rules, and prints the ratios and the
# server's peak resident size.
#   bench/store_vs_sqlite.sh [BUILD_DIR] [FACTS] [BASKETS]
# The data directory goes under $STORE_DIR (default: $TMPDIR or /tmp); each request's commit
# waits for the disk, so STORE_DIR=/dev/shm shows the load rate without the disk's sync time.
# DuckDB's time for the same answers is printed beside them when the npm package
# @duckdb/node-api is found under $DUCKDB_DIR (default: $TMPDIR or /tmp, folder
# orvanta-bench-duckdb); DUCKDB_INSTALL=1 installs it there with npm first. It is an anchor for
# the figures only: nothing of the project uses it.
# BASELINE=OTHER_BUILD_DIR starts a second kestrumd from that build (with its routines), loads it
# with the same facts, and times its crosstabs by answer size alternately with this build's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
facts=${2:-1000000}
baskets=${3:-100000}
client=$build/bench/store_bench
[ -x "$client" ] || { echo "store_bench not built (needs libsqlite3-dev): cmake --build $build --target store_bench" >&2; exit 2; }
work=$(mktemp -d "${STORE_DIR:-${TMPDIR:-/tmp}}/store_bench.XXXXXX")
pid=
basepid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    [ -n "$basepid" ] && kill "$basepid" 2>/dev/null && wait "$basepid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# start BUILD NAME: a kestrumd of BUILD on a fresh data directory $work/NAME; sets started_pid
# and started_port
start() {
    local b=$1 dir=$work/$2
    "$b/bin/kestrumd" init "$dir" >/dev/null
    "$b/bin/kestrumd" install-routines "$dir" -n USER "$b/routines/OV.ALL.mmo" >/dev/null
    "$b/bin/kestrumd" serve "$dir" --port 0 --job-port 0 2>"$dir.log" &
    started_pid=$!
    started_port=
    for _ in $(seq 100); do
        started_port=$(sed -n 's/.*listening on [^ ]* port \([0-9]*\).*/\1/p' "$dir.log" | head -1)
        [ -n "$started_port" ] && break
        sleep 0.1
    done
    [ -n "$started_port" ] || { echo "kestrumd did not start:"; cat "$dir.log"; exit 1; }
}

duckdir=${DUCKDB_DIR:-${TMPDIR:-/tmp}/orvanta-bench-duckdb}
duckmod=$duckdir/node_modules/@duckdb/node-api
if [ ! -d "$duckmod" ] && [ "${DUCKDB_INSTALL:-0}" = 1 ] && command -v npm >/dev/null; then
    mkdir -p "$duckdir"
    npm install --prefix "$duckdir" --no-audit --no-fund @duckdb/node-api >/dev/null 2>&1 || true
fi
if [ -d "$duckmod" ] && command -v node >/dev/null; then
    export DUCKDB_MODULE=$duckmod DUCKDB_RUN="node $here/duckdb_crosstab.cjs" STORE_BENCH_CSV=$work
else
    export DUCKDB_WHY="no @duckdb/node-api under $duckdir, or no node; DUCKDB_INSTALL=1 installs it"
fi

start "$build" data
pid=$started_pid port=$started_port
echo "kestrumd pid $pid, data in $work ($(df -P "$work" | awk 'NR==2 {print $1}'))"
if [ -n "${BASELINE:-}" ]; then
    start "$BASELINE" baseline
    basepid=$started_pid
    export STORE_BENCH_BASE_PORT=$started_port STORE_BENCH_BASE_PID=$started_pid
    echo "baseline: kestrumd of $BASELINE, pid $basepid"
fi
"$client" "$port" "$pid" "$build/routines/OVDEMO.m" "$facts" "$baskets"
