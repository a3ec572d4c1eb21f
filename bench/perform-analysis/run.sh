#!/usr/bin/env bash
# bench/perform-analysis/run.sh REPO WINDOWS_BUILD NATIVE_BUILD
# The analysis natively (one process per program shape, so the peak figures
# are its own), then the same shapes through vetaid.dll under Wine. After
# each, the corpus-like shapes' cost per unit at 65k procedures against 1k,
# for the one program repeated and for distinct programs side by side.
set -euo pipefail
repo=$1 win=$2 native=$3
shapes="small medium large sections wide limit increasing corpus-1k corpus-10k corpus-65k"
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# Reads the bench output in $out: the 65k ÷ 1k ratio of ns/unit per mode.
flatness() {
  awk '
    /^corpus-/ { shape = $1 }
    shape != "" && /^ +units / { rep0[shape] = $7; rep1[shape] = $9 }
    shape != "" && /distinct programs/ { dis0[shape] = $8; dis1[shape] = $10 }
    END {
      a = "corpus-1k"; b = "corpus-65k"
      if (!(a in rep0) || !(b in rep0) || !(a in dis0) || !(b in dis0)) exit
      printf "corpus-like ns/unit 65k / 1k: one program repeated mode0 %.2f mode1 %.2f;", rep0[b] / rep0[a], rep1[b] / rep1[a]
      printf "  distinct programs mode0 %.2f mode1 %.2f\n", dis0[b] / dis0[a], dis1[b] / dis1[a]
    }' "$out"
}

echo "--- native (linked analysis, 32-bit Linux)"
: >"$out"
for s in $shapes; do "$native/bin/perform_analysis_bench" "$s" 5 | tee -a "$out"; done
flatness
echo "--- vetaid.dll under Wine"
: >"$out"
for s in $shapes; do (cd "$win/bin" && "$repo/scripts/wine-run" ./perform_analysis_bench.exe "$s" 3) | tee -a "$out"; done
flatness
