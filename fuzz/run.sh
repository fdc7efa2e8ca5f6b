#!/bin/sh
# Runs every fuzz target in BINDIR: first its saved regression inputs once each, then fuzzing
# from its seed corpus for SECONDS (at most RUNS executions). New inputs go to a scratch corpus,
# never into the committed seeds; a crash input is left in fuzz/crashes/ for a regression.
#   fuzz/run.sh BINDIR SECONDS [RUNS]
# FUZZ_SEED fixes libFuzzer's seed (0, the default, draws one), so a short run in make test takes
# the same first steps every time.
set -eu
bindir=$1
seconds=$2
runs=${3:--1}
seed=${FUZZ_SEED:-0}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/stowit-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$here/crashes"

found=0
for target in "$bindir"/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target" _fuzz)
  if [ -d "$here/regressions/$name" ] && [ -n "$(ls -A "$here/regressions/$name")" ]; then
    echo "== $name: regression inputs"
    "$target" "$here/regressions/$name"/* >"$scratch/$name.log" 2>&1 || { cat "$scratch/$name.log"; exit 1; }
  fi
  echo "== $name: fuzzing ${seconds}s"
  mkdir -p "$scratch/$name" "$here/corpus/$name"
  "$target" -seed="$seed" -max_total_time="$seconds" -runs="$runs" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$here/crashes/${name}-" \
    "$scratch/$name" "$here/corpus/$name" >"$scratch/$name.log" 2>&1 || {
      tail -n 25 "$scratch/$name.log"; echo "fuzz target $name failed; input saved in fuzz/crashes/"; exit 1; }
  grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$scratch/$name.log" | sed "s/^/   /"
  found=$((found + 1))
done
[ "$found" -gt 0 ] || { echo "no fuzz targets in $bindir"; exit 1; }
