#!/usr/bin/env bash
# bench/perform-graph/run.sh REPO WINDOWS_BUILD NATIVE_BUILD
# The whole pass of each program shape natively (one process per shape, so
# the peak figures are its own), then through vetaid.dll under Wine.
set -euo pipefail
repo=$1 win=$2 native=$3
shapes="small medium large sections wide limit corpus-1k corpus-10k corpus-65k rings bigcycle mesh"
echo "--- native (linked library, 32-bit Linux)"
for s in $shapes increasing; do "$native/bin/perform_graph_bench" "$s"; done
echo "--- vetaid.dll under Wine"
for s in $shapes increasing; do (cd "$win/bin" && "$repo/scripts/wine-run" ./perform_graph_bench.exe "$s" 3); done
