#!/usr/bin/env bash
# bench/cobol/run.sh REPO WINDOWS_BUILD NATIVE_BUILD
# vetaid-cobol over the whole corpus in one process (scan plus the full
# analysis through vetaid.dll, under Wine) against `cobc -fsyntax-only` on
# the same files with the manifest's options, side by side; then the
# scanner against the raw cost of reading the files, natively and under
# Wine. Each command runs three times; the fastest run counts.
set -uo pipefail
repo=$1 win=$2 native=$3
corpus=${VETAID_CORPUS:-$(cd "$repo/.." && pwd)/shared/corpus}
if [ ! -f "$corpus/MANIFEST.tsv" ]; then
  echo "bench/cobol: no corpus at $corpus; nothing to measure"
  exit 0
fi
cd "$corpus"
mapfile -t files < <(awk -F'\t' 'NR > 1 && $1 ~ /\.cbl$/ { print $1 }' MANIFEST.tsv)
nist=() card=() rekt=()
for f in "${files[@]}"; do
  case $f in
    nist/*) nist+=("$f") ;;
    carddemo/*) card+=("$f") ;;
    *) rekt+=("$f") ;;
  esac
done
bytes=$(cat "${files[@]}" | wc -c)
copy=(-I nist/copy -I carddemo/cpy)
err=$(mktemp)
trap 'rm -f "$err"' EXIT

best() {  # best SECONDS...: the smallest
  printf '%s\n' "$@" | sort -g | head -1
}
elapsed() {  # elapsed command...: wall seconds of one run
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>>"$err"
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", b - a }'
}
run_cobc() {
  cobc -fsyntax-only -std=cobol85 -I nist/copy "${nist[@]}"
  cobc -fsyntax-only -std=ibm -I carddemo/cpy -I carddemo "${card[@]}"
  cobc -fsyntax-only "${rekt[@]}"
  return 0
}

tool=() cobc=()
for round in 1 2 3; do
  : >"$err"
  tool+=("$(elapsed "$repo/scripts/wine-run" "$win/bin/vetaid-cobol.exe" --timing "${copy[@]}" "${files[@]}")")
  phases=$(grep '^timing:' "$err" | tail -1)
  cobc+=("$(elapsed run_cobc)")
done
t_tool=$(best "${tool[@]}")
t_cobc=$(best "${cobc[@]}")
calc() { awk "BEGIN { print $1 }"; }
mb=$(calc "$bytes / 1000000")

printf 'corpus: %d files, %.1f MB\n' "${#files[@]}" "$mb"
printf 'vetaid-cobol, one process under Wine (scan + analysis through vetaid.dll): %6.3f s  %6.1f MB/s\n' \
  "$t_tool" "$(calc "$mb / $t_tool")"
printf '  %s\n' "${phases#timing: }"
printf 'cobc -fsyntax-only, same files (one process per corpus folder):         %6.3f s  %6.1f MB/s\n' \
  "$t_cobc" "$(calc "$mb / $t_cobc")"
printf 'vetaid-cobol is %.1f times as fast as cobc -fsyntax-only\n' \
  "$(calc "$t_cobc / $t_tool")"
echo
echo "scanner against reading the same bytes, in one process:"
echo "-- native (32-bit Linux, Release)"
"$native/bin/cobol_scan_bench" "${copy[@]}" "${files[@]}"
echo "-- Windows build under Wine (as vetaid-cobol reads and scans)"
"$repo/scripts/wine-run" "$win/bin/cobol_scan_bench.exe" "${copy[@]}" "${files[@]}" | tr -d '\r'
