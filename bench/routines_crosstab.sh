#!/bin/sh
# Crosstab of the store against SQLite over the same million Sales facts, plus fact loading
# and rule mining speed. Run from the build tree: bench/routines_crosstab.sh [FACTS] [BASKETS]
set -e
here=$(dirname "$0")
bin=${OV_BENCH_DIR:-$here/../build/bench}
command -v sqlite3 >/dev/null || { echo "sqlite3 is needed (apt-get install sqlite3)"; exit 1; }
exec "$bin/routines_bench" "${1:-1000000}" "${2:-100000}"
