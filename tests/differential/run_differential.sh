#!/usr/bin/env bash
# The same call scripts through the native core and through vetaid.dll:
#   run_differential.sh WINE-RUN REPLAY-FILES-EXE NATIVE-BIN COUNT SEED [CORPUS]
# writes COUNT programs of the mix and two at the 16-bit limits
# (vetaid-diffgen) and, when the COBOL corpus CORPUS is there, the scripts of
# its programs (vetaid-cobol-scripts), replays each with vetaid-replay-native
# and with vetaid-replay.exe (through vetaid.dll) under Wine, and compares
# exit status, standard error and whole document of every program. Each
# side is one process for all the scripts, vetaid-replay-files: the tool's
# own main run for one script after another (NATIVE-BIN/vetaid-replay-files,
# and REPLAY-FILES-EXE under Wine); the long run (tests/longrun) holds
# documents made in one process to those of fresh vetaid-replay processes. A difference is a layout or ABI fault that neither build shows
# alone; the first few are shown as diffs.
set -u
wine_run=$1 exe=$2 native=$3 count=$4 seed=$5 corpus=${6:-}
exec </dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

mkdir "$work/scripts" "$work/native" "$work/dll"
"$native/vetaid-diffgen" "$work/scripts" "$count" "$seed" && "$native/vetaid-diffgen" --limits "$work/scripts" ||
  { echo "FAIL: vetaid-diffgen"; exit 1; }
expected=$((count + 2))
if [ -n "$corpus" ] && [ -f "$corpus/MANIFEST.tsv" ]; then
  real=$("$native/vetaid-cobol-scripts" "$corpus" "$work/scripts") || { echo "FAIL: vetaid-cobol-scripts"; exit 1; }
  expected=$((expected + real))
fi
for script in "$work/scripts"/*.script; do printf '%s\t%s\n' "$(basename "$script" .script)" "$script"; done >"$work/list"
"$native/vetaid-replay-files" "$work/list" "$work/native" || { echo "FAIL: vetaid-replay-files exited $?"; exit 1; }
"$wine_run" "$exe" "$work/list" "$work/dll" || { echo "FAIL: $(basename "$exe") exited $? under Wine"; exit 1; }
# A vetaid.dll that does not export the perform graph reports "graph": null;
# the native side always has it.
if ! i686-w64-mingw32-objdump -p "$(dirname "$exe")/vetaid.dll" | grep -qw create_perform_graph; then
  sed -i 's/^  "graph": .*/  "graph": null/' "$work/native"/*.out
fi
# The whole comparison in a few processes, not a few per program: every
# file of a side (document, standard error, status) against the other's.
compared=$(wc -l <"$work/list")
graphs=$(cd "$work/dll" && grep -l '"graph": {' -- *.out | wc -l)
{
  diff -r -q "$work/native" "$work/dll" | sed -n 's|^Files .*/native/\(.*\)\.[a-z]* and .* differ$|\1|p; s|^Only in .*: \(.*\)\.[a-z]*$|\1|p'
  (cd "$work/native" && grep -L -x 0 -- *.status) | sed 's/\.status$//'
  (cd "$work/dll" && grep -L -x 0 -- *.status) | sed 's/\.status$//'
  # A script with no files on either side.
  cut -f1 "$work/list" | while read -r name; do
    [ -f "$work/native/$name.status" ] && [ -f "$work/dll/$name.status" ] || echo "$name"
  done
} | sort -u >"$work/differ"
differ=$(wc -l <"$work/differ")
head -n 3 "$work/differ" | while read -r name; do
  echo "FAIL: program $name (seed $seed): native exit $(cat "$work/native/$name.status" 2>/dev/null || echo none)," \
       "Wine exit $(cat "$work/dll/$name.status" 2>/dev/null || echo none)"
  head -c 2000 "$work/native/$name.err" "$work/dll/$name.err"
  diff -u "$work/native/$name.out" "$work/dll/$name.out" | head -n 40
done
echo "differential: $compared programs, $graphs with a perform graph, $differ differing"
[ "$differ" = 0 ] && [ "$compared" = "$expected" ]
