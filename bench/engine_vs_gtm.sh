#!/bin/bash
# Runs the same M programs in our engine (build/bench/engine_run) and, when the Debian package
# fis-gtm is installed, in GT.M, and prints each time (the best of $REPEAT runs, default 3), the
# ratio ours/GT.M and whether both wrote the same output. bench/BLIB.m (library-style extrinsic
# functions) is installed in both.
#   bench/engine_vs_gtm.sh [build-dir]
# ONLY=regex runs the programs whose names match it (e.g. ONLY='^[ac]').
# CPU=n runs both engines on CPU n only (taskset): on a shared machine some cores can be much
# slower than others for a while, and the two sides must meet the same one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
run="$build/bench/engine_run"
[ -x "$run" ] || { echo "engine_run not built: cmake --build --preset default --target engine_run" >&2; exit 2; }
pin=()
[ -n "${CPU:-}" ] && pin=(taskset -c "$CPU")

gtm_mumps=$(ls /usr/lib/x86_64-linux-gnu/fis-gtm/*/mumps 2>/dev/null | head -1 || true)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/BLIB.m" "$work/BLIB.m"

# name | setup line (untimed, may be empty) | timed line
programs=(
  'a_for_add||s x=0 f i=1:1:10000000 s x=x+i'
  'b_global_set||f i=1:1:1000000 s ^B(i#1000,i)=i'
  'c_order_walk|f i=1:1:1000000 s ^B(i#1000,i)=i|s s=0,a="" f  s a=$o(^B(a)) q:a=""  s b="" f  s b=$o(^B(a,b)) q:b=""  s s=s+^B(a,b)'
  'c_order_walk_local|f i=1:1:1000000 s B(i#1000,i)=i|s s=0,a="" f  s a=$o(B(a)) q:a=""  s b="" f  s b=$o(B(a,b)) q:b=""  s s=s+B(a,b)'
  'd_list_build_read|s l="" f i=1:1:1000 s l=l_$lb(i,"x"_i)|s t=0 f k=1:1:100 f i=1:1:1000 s t=t+$lg(l,i*2-1)'
  'e_piece_1000|s s="" f i=1:1:1000 s s=s_i_","|s t=0 f k=1:1:100 f i=1:1:1000 s t=t+$p(s,",",i)'
  'f_lib_strings||d Strings^BLIB'
  'g_lib_dates||d Dates^BLIB'
  'h_lib_math||d Math^BLIB'
)

gtm_setup() {
  export gtm_dist; gtm_dist=$(dirname "$gtm_mumps")
  export gtmgbldir="$work/g.gld" gtmroutines="$work $gtm_dist/libgtmutil.so $gtm_dist"
  (cd "$work" && printf 'change -segment DEFAULT -file_name=%s/g.dat\nexit\n' "$work" |
     "$gtm_dist/mumps" -run GDE >/dev/null 2>&1) || true
}

gtm_run() {  # setup timed -> the timed line's output, then its seconds on the last line
  local setup=$1 timed=$2
  rm -f "$work/g.dat"; (cd "$work" && "$gtm_dist/mupip" create >/dev/null 2>&1) || true
  printf 't ;\n %s\n s t0=$zut\n %s\n w $zut-t0/1E6,!\n q\n' "${setup:-;}" "$timed" > "$work/bench.m"
  (cd "$work" && "${pin[@]}" "$gtm_dist/mumps" -run t^bench) || echo 0
}

repeat=${REPEAT:-3}
best() { sort -g | head -1; }

[ -n "$gtm_mumps" ] && gtm_setup
printf '%-20s %10s %10s %8s  %s\n' program ours gtm ratio output
for p in "${programs[@]}"; do
  IFS='|' read -r name setup timed <<<"$p"
  [[ -n ${ONLY:-} && ! $name =~ $ONLY ]] && continue
  args=(--routine="$here/BLIB.m")
  [ -n "$setup" ] && args+=("$setup")
  args+=("$timed")
  : >"$work/ours"; : >"$work/theirs"
  for _ in $(seq "$repeat"); do
    ours_out=$("${pin[@]}" "$run" "${args[@]}" 2>"$work/times" | tr -d '\r') || true
    tail -1 "$work/times" >>"$work/ours"
  done
  ours=$(best <"$work/ours")
  if [ -n "$gtm_mumps" ] && [[ $name != d_* ]]; then
    for _ in $(seq "$repeat"); do
      gtm_out=$(gtm_run "$setup" "$timed")
      tail -1 <<<"$gtm_out" >>"$work/theirs"
    done
    theirs=$(best <"$work/theirs")
    gtm_out=$(head -n -1 <<<"$gtm_out")
    ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
    same=$([ "$ours_out" = "$gtm_out" ] && echo same || echo "DIFFERS: ours '$ours_out', GT.M '$gtm_out'")
  else
    theirs="-"; ratio="-"; same="-"   # GT.M has no list functions
  fi
  printf '%-20s %10.3f %10s %8s  %s\n' "$name" "$ours" "$theirs" "$ratio" "$same"
done
