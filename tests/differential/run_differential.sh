#!/usr/bin/env bash
# The same call scripts through the native core and through vetaid.dll:
#   run_differential.sh WINE-RUN REPLAY-EXE NATIVE-BIN COUNT SEED [CORPUS]
# writes COUNT programs of the mix and two at the 16-bit limits
# (vetaid-diffgen) and, when the COBOL
# corpus CORPUS is there, the scripts of its programs (vetaid-cobol-scripts),
# replays each with
# NATIVE-BIN/vetaid-replay-native and with REPLAY-EXE under Wine, and
# compares exit status and whole document. A difference is a layout or ABI
# fault that neither build shows alone; the first few are shown as diffs.
set -u
wine_run=$1 exe=$2 native=$3 count=$4 seed=$5 corpus=${6:-}
exec </dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

"$native/vetaid-diffgen" "$work" "$count" "$seed" && "$native/vetaid-diffgen" --limits "$work" ||
  { echo "FAIL: vetaid-diffgen"; exit 1; }
expected=$((count + 2))
if [ -n "$corpus" ] && [ -f "$corpus/MANIFEST.tsv" ]; then
  real=$("$native/vetaid-cobol-scripts" "$corpus" "$work") || { echo "FAIL: vetaid-cobol-scripts"; exit 1; }
  expected=$((expected + real))
fi
# A vetaid.dll that does not export the perform graph reports "graph": null;
# the native side always has it.
has_graph=1
i686-w64-mingw32-objdump -p "$(dirname "$exe")/vetaid.dll" | grep -qw create_perform_graph || has_graph=0
differ=0 compared=0 graphs=0
for script in "$work"/*.script; do
  name=$(basename "$script" .script)
  "$native/vetaid-replay-native" "$script" >"$work/$name.doc" 2>"$work/$name.native-err"
  rn=$?
  if [ $has_graph = 1 ]; then mv "$work/$name.doc" "$work/$name.native"
  else sed 's/^  "graph": .*/  "graph": null/' "$work/$name.doc" >"$work/$name.native"; fi
  "$wine_run" "$exe" "$script" >"$work/$name.raw" 2>"$work/$name.wine-err"
  rw=$?
  tr -d '\r' <"$work/$name.raw" >"$work/$name.wine"
  compared=$((compared + 1))
  if [ $rn != 0 ] || [ $rw != 0 ] || ! cmp -s "$work/$name.native" "$work/$name.wine"; then
    differ=$((differ + 1))
    if [ $differ -le 3 ]; then
      echo "FAIL: program $name (seed $seed): native exit $rn, Wine exit $rw"
      head -c 2000 "$work/$name.native-err" "$work/$name.wine-err"
      diff -u "$work/$name.native" "$work/$name.wine" | head -n 40
    fi
  fi
  grep -q '"graph": {' "$work/$name.wine" && graphs=$((graphs + 1))
done
echo "differential: $compared programs, $graphs with a perform graph, $differ differing"
[ $differ = 0 ] && [ $compared = "$expected" ]
