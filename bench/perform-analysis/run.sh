#!/usr/bin/env bash
# bench/perform-analysis/run.sh REPO WINDOWS_BUILD NATIVE_BUILD
# The analysis natively (one process per program shape, so the peak figures
# are its own), then the same shapes through vetaid.dll under Wine.
set -euo pipefail
repo=$1 win=$2 native=$3
shapes="small medium large sections wide limit increasing corpus-1k corpus-10k corpus-65k"
echo "--- native (linked analysis, 32-bit Linux)"
for s in $shapes; do "$native/bin/perform_analysis_bench" "$s" 5; done
echo "--- vetaid.dll under Wine"
for s in $shapes; do (cd "$win/bin" && "$repo/scripts/wine-run" ./perform_analysis_bench.exe "$s" 3); done
