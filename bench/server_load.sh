#!/bin/bash
# Load test of kestrumd on loopback, bounded in time: 32 sessions x 2,000 mixed requests with
# every reply checked; 1,000 connections opened and dropped; file descriptor and thread counts
# before and after; then kill -9 during a write load, a restart, and a check that every update
# acknowledged with <OK> is there; 600 silent connections beside a real client; kill -9 during
# fact loads, each followed by the store check; and wrong logons in parallel against a server
# pinned to one CPU. Usage: bench/server_load.sh [BUILD_DIR]
# (KEEP_LOG=FILE keeps the servers' logs.)
set -euo pipefail

BUILD=${1:-$(cd "$(dirname "$0")/.." && pwd)/build}
KESTRUMD=$BUILD/bin/kestrumd
LOAD=$BUILD/bench/server_load
WORK=$(mktemp -d /tmp/kestrum_load.XXXXXX)
PID=
cleanup() {
    [ -n "$PID" ] && kill "$PID" 2>/dev/null || true
    [ -n "${KEEP_LOG:-}" ] && cat "$WORK"/log.* >"$KEEP_LOG" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

RUN=0
# start_server [DIR [COMMAND PREFIX...]]: serves DIR (default the load data directory).
start_server() {
    local dir=${1:-$WORK/data}
    shift || true
    RUN=$((RUN + 1))
    LOG=$WORK/log.$RUN
    "$@" "$KESTRUMD" serve "$dir" --port 0 --job-port 0 2>"$LOG" &
    PID=$!
    for _ in $(seq 100); do
        PORT=$(sed -n 's/.*listening on [^ ]* port \([0-9]*\).*/\1/p' "$LOG" | head -1)
        [ -n "$PORT" ] && return 0
        sleep 0.1
    done
    echo "kestrumd did not start:"; cat "$LOG"; exit 1
}

counts() {
    echo "fds=$(ls /proc/$PID/fd | wc -l) threads=$(ls /proc/$PID/task | wc -l)"
}

"$KESTRUMD" init "$WORK/data" >/dev/null
# Every client of this test comes from 127.0.0.1: the cap per address would refuse the silent
# and churned connections that the pre-logon limits are to handle.
sed -i 's/^ConnectionsPerAddress=.*/ConnectionsPerAddress=100000/' "$WORK/data/kestrum.ini"
start_server
BEFORE=$(counts)
echo "server pid $PID port $PORT; before: $BEFORE"

timeout 300 "$LOAD" mixed "$PORT" 32 2000
timeout 120 "$LOAD" churn "$PORT" 1000
sleep 2   # finished sessions are reaped within a second
AFTER=$(counts)
echo "after: $AFTER"
[ "$BEFORE" = "$AFTER" ] && echo "no leak of threads or file descriptors" || echo "LEAK: before $BEFORE, after $AFTER"

timeout 120 "$LOAD" writes "$PORT" 8 "$WORK/acked" 1000000 &
LOADPID=$!
sleep 3
kill -9 "$PID"
wait "$PID" 2>/dev/null || true
wait "$LOADPID" || true
echo "kestrumd killed with SIGKILL during the write load"

start_server
timeout 300 "$LOAD" verify "$PORT" "$WORK/acked"
timeout 60 "$LOAD" silent "$PORT" 600
kill -TERM "$PID"
wait "$PID"
echo "restarted server stopped cleanly (exit $?)"
PID=

# Fact loads killed with SIGKILL at different moments: after each restart the store check
# finds every AddFactData call either whole or absent.
"$KESTRUMD" install-routines "$WORK/data" -n USER "$BUILD/routines/OV.ALL.mmo" >/dev/null
"$KESTRUMD" exec "$WORK/data" -n USER 'd CreateNewAF^OV5AF() s c=$$CreateFactsMD^OV5MD(,"T"),ids="" f n="A","B","C" s ids=ids_$lb($$CreateNewDimMD^OV5MD(,n))  d SetDimsMD^OV5MD(,c,ids),SetMeasureMD^OV5MD(,c,1,$lb("M",1,$lb("FULL","",$lb(0,1,2,3,4))))'
start_server
timeout 300 "$LOAD" factload "$PORT" 200000
kill -TERM "$PID"; wait "$PID"; PID=
KILLS=0
for delay in 0.4 0.7 1.1 1.6 2.2; do
    start_server
    timeout 300 "$LOAD" factload "$PORT" 2000000 >/dev/null 2>&1 &
    LOADPID=$!
    sleep "$delay"
    kill -9 "$PID"; wait "$PID" 2>/dev/null || true; wait "$LOADPID" 2>/dev/null || true
    start_server
    timeout 120 "$LOAD" storecheck "$PORT"
    KILLS=$((KILLS + 1))
    kill -TERM "$PID"; wait "$PID"; PID=
done
echo "fact loads killed with SIGKILL and checked: $KILLS"

# Wrong logons racing their check, the server on one CPU.
"$KESTRUMD" init "$WORK/login" --login >/dev/null
echo secret | "$KESTRUMD" user add "$WORK/login" alice >/dev/null
start_server "$WORK/login" taskset -c 0
timeout 300 "$LOAD" wronglogons "$PORT" 16 4 alice
kill -TERM "$PID"; wait "$PID"; PID=
echo "^INTRUDER after the wrong logons: $("$KESTRUMD" exec "$WORK/login" -n USER 'w $d(^INTRUDER)')"
echo "log lines: $(cat "$WORK"/log.* | wc -l) (set KEEP_LOG=FILE to keep them)"
