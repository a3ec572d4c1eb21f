#!/usr/bin/env bash
# bench/perform-graph/run.sh REPO WINDOWS_BUILD NATIVE_BUILD
# The whole pass of each program shape natively (one process per shape, so
# the peak figures are its own), then through vetaid.dll under Wine.
set -euo pipefail
repo=$1 win=$2 native=$3
shapes="small medium large sections wide limit rings bigcycle mesh"
# The chain's collection takes seconds (its perform pairs come in increasing
# order, which the never-rebalanced perform map turns into a list): run once.
echo "--- native (linked library, 32-bit Linux)"
for s in $shapes; do "$native/bin/perform_graph_bench" "$s"; done
"$native/bin/perform_graph_bench" increasing 1
echo "--- vetaid.dll under Wine"
for s in $shapes; do (cd "$win/bin" && "$repo/scripts/wine-run" ./perform_graph_bench.exe "$s" 3); done
(cd "$win/bin" && "$repo/scripts/wine-run" ./perform_graph_bench.exe increasing 1)
