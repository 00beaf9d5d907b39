#!/bin/bash
# Runs the same M programs in our engine (build/bench/engine_run) and, when the Debian package
# fis-gtm is installed, in GT.M, and prints each time and the ratio ours/GT.M.
#   bench/engine_vs_gtm.sh [build-dir]
set -euo pipefail
build=${1:-$(dirname "$0")/../build}
run="$build/bench/engine_run"
[ -x "$run" ] || { echo "engine_run not built: cmake --build --preset default --target engine_run" >&2; exit 2; }

gtm_mumps=$(ls /usr/lib/x86_64-linux-gnu/fis-gtm/*/mumps 2>/dev/null | head -1 || true)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name | setup line (untimed, may be empty) | timed line
programs=(
  'a_for_add||s x=0 f i=1:1:10000000 s x=x+i'
  'b_global_set||f i=1:1:1000000 s ^B(i#1000,i)=i'
  'c_order_walk|f i=1:1:1000000 s ^B(i#1000,i)=i|s s=0,a="" f  s a=$o(^B(a)) q:a=""  s b="" f  s b=$o(^B(a,b)) q:b=""  s s=s+^B(a,b)'
  'd_list_build_read|s l="" f i=1:1:1000 s l=l_$lb(i,"x"_i)|s t=0 f k=1:1:100 f i=1:1:1000 s t=t+$lg(l,i*2-1)'
  'e_piece_1000|s s="" f i=1:1:1000 s s=s_i_","|s t=0 f k=1:1:100 f i=1:1:1000 s t=t+$p(s,",",i)'
)

gtm_setup() {
  export gtm_dist; gtm_dist=$(dirname "$gtm_mumps")
  export gtmgbldir="$work/g.gld" gtmroutines="$work $gtm_dist/libgtmutil.so $gtm_dist"
  (cd "$work" && printf 'change -segment DEFAULT -file_name=%s/g.dat\nexit\n' "$work" |
     "$gtm_dist/mumps" -run GDE >/dev/null 2>&1) || true
}

gtm_time() {  # setup timed -> seconds of the timed line
  local setup=$1 timed=$2
  rm -f "$work/g.dat"; (cd "$work" && "$gtm_dist/mupip" create >/dev/null 2>&1) || true
  printf 't ;\n %s\n s t0=$zut\n %s\n w $zut-t0/1E6,!\n q\n' "${setup:-;}" "$timed" > "$work/bench.m"
  (cd "$work" && "$gtm_dist/mumps" -run t^bench) || echo 0
}

[ -n "$gtm_mumps" ] && gtm_setup
printf '%-20s %10s %10s %8s\n' program ours gtm ratio
for p in "${programs[@]}"; do
  IFS='|' read -r name setup timed <<<"$p"
  if [ -n "$setup" ]; then
    ours=$("$run" "$setup" "$timed" 2>&1 >/dev/null | tail -1)
  else
    ours=$("$run" "$timed" 2>&1 >/dev/null | tail -1)
  fi
  if [ -n "$gtm_mumps" ] && [[ $name != d_* ]]; then
    theirs=$(gtm_time "$setup" "$timed" | tail -1)
    ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
  else
    theirs="-"; ratio="-"   # GT.M has no list functions
  fi
  printf '%-20s %10.3f %10s %8s\n' "$name" "$ours" "$theirs" "$ratio"
done
