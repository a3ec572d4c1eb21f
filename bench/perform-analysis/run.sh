#!/usr/bin/env bash
# bench/perform-analysis/run.sh REPO WINDOWS_BUILD NATIVE_BUILD
# The analysis natively (one process per program shape, so the peak figures
# are its own), then the same shapes through vetaid.dll under Wine.
set -euo pipefail
repo=$1 win=$2 native=$3
shapes="small medium large sections wide limit increasing"
echo "--- native (linked analysis, 32-bit Linux)"
for s in $shapes; do
  [ "$s" = increasing ] && n=1 || n=5
  "$native/bin/perform_analysis_bench" "$s" $n
done
echo "--- vetaid.dll under Wine"
for s in $shapes; do
  # The increasing program costs seconds per collection: one run is enough.
  [ "$s" = increasing ] && n=1 || n=3
  (cd "$win/bin" && "$repo/scripts/wine-run" ./perform_analysis_bench.exe "$s" $n)
done
