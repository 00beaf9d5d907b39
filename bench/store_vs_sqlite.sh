#!/bin/bash
# The store through kestrumd against SQLite in one run: starts a kestrumd on a fresh data
# directory with the store routines, then build/bench/store_bench loads Sales facts through
# AddFactData^OV51 (200 a request) and into an in-memory SQLite database, times the crosstab at
# 250,000, 500,000 and 1,000,000 facts against SQLite's, the table stream and the rules, and
# prints the ratios and the server's peak resident size.
#   bench/store_vs_sqlite.sh [BUILD_DIR] [FACTS] [BASKETS]
# The data directory goes under $STORE_DIR (default: $TMPDIR or /tmp); each request's commit
# waits for the disk, so STORE_DIR=/dev/shm shows the load rate without the disk's sync time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
facts=${2:-1000000}
baskets=${3:-100000}
kestrumd=$build/bin/kestrumd
client=$build/bench/store_bench
[ -x "$client" ] || { echo "store_bench not built (needs libsqlite3-dev): cmake --build $build --target store_bench" >&2; exit 2; }
work=$(mktemp -d "${STORE_DIR:-${TMPDIR:-/tmp}}/store_bench.XXXXXX")
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

"$kestrumd" init "$work/data" >/dev/null
"$kestrumd" install-routines "$work/data" -n USER "$build/routines/OV.ALL.mmo" >/dev/null
"$kestrumd" serve "$work/data" --port 0 --job-port 0 2>"$work/log" &
pid=$!
port=
for _ in $(seq 100); do
    port=$(sed -n 's/.*listening on [^ ]* port \([0-9]*\).*/\1/p' "$work/log" | head -1)
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { echo "kestrumd did not start:"; cat "$work/log"; exit 1; }
echo "kestrumd pid $pid, data in $work ($(df -P "$work" | awk 'NR==2 {print $1}'))"
"$client" "$port" "$pid" "$build/routines/OVDEMO.m" "$facts" "$baskets"
