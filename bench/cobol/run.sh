#!/usr/bin/env bash
# bench/cobol/run.sh REPO WINDOWS_BUILD NATIVE_BUILD   (scripts/bench cobol)
#
# vetaid-cobol against `cobc -fsyntax-only` over the COBOL corpus
# ($VETAID_CORPUS, else ../shared/corpus) taken as a team's source tree: one
# folder per part of the corpus, each with its own copy folders and cobc
# options, and only the programs that cobc accepts. Side by side, all over
# the same files:
#   - native vetaid-cobol with --jobs 1, 2, 4, 8 and one per core;
#   - vetaid-cobol.exe through vetaid.dll under Wine, --jobs 1, 4 and one per core;
#   - cobc -fsyntax-only, one process per file, 1, 2, 4, 8 and all cores at a
#     time (xargs -P);
#   - one file by each, and the fixed cost of starting each program;
# then the scanner against the raw cost of reading the same bytes and a
# plain C word splitter, and the report on generated batch programs of
# 100k and 1M lines (bench/cobol/cobol_gen), ending with a table of the
# figures that docs/performance.md quotes. Beside
# the native --jobs runs, the same files split among N independent
# one-job processes show what the machine itself gives N processes. Every
# figure is the fastest of three runs (wall time). The speed-up of N jobs
# is the one-job time over the N-job time.
set -uo pipefail
repo=$1 win=$2 native=$3
corpus=${VETAID_CORPUS:-$(cd "$repo/.." && pwd)/shared/corpus}
if [ ! -f "$corpus/MANIFEST.tsv" ]; then
  echo "bench/cobol: no corpus at $corpus; nothing to measure"
  exit 0
fi
command -v cobc >/dev/null || { echo "bench/cobol: cobc is missing (scripts/bootstrap installs gnucobol3)"; exit 1; }
cd "$corpus"
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The parts: folder, then cobc's options for it.
parts=(nist carddemo cobol-rekt)
declare -A popts=([nist]="-std=cobol85 -I nist/copy" [carddemo]="-std=ibm -I carddemo/cpy -I carddemo"
                  [cobol-rekt]="")
while IFS=$'\t' read -r repo_dir folder; do
  [ "$repo_dir" = repo_dir ] && continue
  [[ " ${parts[*]} " == *" $repo_dir "* ]] || parts+=("$repo_dir")
  popts[$repo_dir]+=" -I $repo_dir/$folder"
done <COPYDIRS-community.tsv
for d in */; do
  d=${d%/}
  [ -n "${popts[$d]+x}" ] || { [[ $d == *+* ]] && parts+=("$d") && popts[$d]=""; }
done
vcopy=()
for p in "${parts[@]}"; do
  set -- ${popts[$p]}
  while [ $# -gt 0 ]; do [ "$1" = -I ] && vcopy+=(-I "$2") && shift; shift; done
done

# The programs cobc accepts, part by part (this run also warms the caches).
: >"$work/all"
for p in "${parts[@]}"; do
  find "$p" -type f \( -iname '*.cbl' -o -iname '*.cob' -o -iname '*.cobol' \) | LC_ALL=C sort >"$work/$p.try"
  # shellcheck disable=SC2086
  xargs -d '\n' -P "$cores" -I{} sh -c 'cobc -fsyntax-only '"${popts[$p]}"' "$1" >/dev/null 2>&1 && echo "$1"' _ {} \
    <"$work/$p.try" | LC_ALL=C sort >"$work/$p.list"
  cat "$work/$p.list" >>"$work/all"
done
files=$(wc -l <"$work/all")
bytes=$(tr '\n' '\0' <"$work/all" | xargs -0 cat | wc -c)

elapsed() {  # elapsed COMMAND...: the fastest wall seconds of three runs
  local best= t0 t1 t
  for _ in 1 2 3; do
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s.%N)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}
cobc_all() {  # cobc_all N: every file, N cobc processes at a time
  local p
  for p in "${parts[@]}"; do
    # shellcheck disable=SC2086
    xargs -d '\n' -P "$1" -n 1 cobc -fsyntax-only ${popts[$p]} <"$work/$p.list"
  done
  return 0
}
split_run() {  # split_run N: N independent --jobs 1 processes, each on every Nth file
  local k
  for ((k = 0; k < $1; k++)); do
    awk -v n="$1" -v k="$k" 'NR % n == k' "$work/all" >"$work/split$k"
    "$native/bin/vetaid-cobol" "${vcopy[@]}" --jobs 1 "@$work/split$k" >/dev/null 2>&1 &
  done
  wait
}
native_run() { "$native/bin/vetaid-cobol" "${vcopy[@]}" --jobs "$1" "@$work/all"; }
dll_run() { "$repo/scripts/wine-run" "$win/bin/vetaid-cobol.exe" "${vcopy[@]}" --jobs "$1" "@$work/all"; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }

printf 'corpus as a source tree: %d parts, %d programs that cobc accepts, %.1f MB\n' \
  "${#parts[@]}" "$files" "$(calc %f "$bytes / 1e6")"
levels=(1 2 4 8)
[ "$cores" -gt 8 ] && levels+=("$cores")
printf '\n%-44s %8s %8s %9s\n' "whole tree (wall seconds)" "seconds" "speed-up" "per job"
declare -A nat cob
for n in "${levels[@]}"; do
  [ "$n" -gt "$cores" ] && continue
  nat[$n]=$(elapsed native_run "$n")
  printf '%-44s %8.3f %8.2f %9.2f\n' "native vetaid-cobol --jobs $n" "${nat[$n]}" \
    "$(calc %f "${nat[1]} / ${nat[$n]}")" "$(calc %f "${nat[1]} / ${nat[$n]} / $n")"
done
for n in "${levels[@]}"; do
  [ "$n" -gt "$cores" ] || [ "$n" = 1 ] && continue
  t=$(elapsed split_run "$n")
  printf '%-44s %8.3f %8.2f %9.2f\n' "$n native --jobs 1 on 1/$n of the files each" "$t" \
    "$(calc %f "${nat[1]} / $t")" "$(calc %f "${nat[1]} / $t / $n")"
done
for n in 1 4 "$cores"; do
  t=$(elapsed dll_run "$n")
  [ "$n" = 1 ] && dll1=$t
  printf '%-44s %8.3f %8.2f %9.2f\n' "vetaid-cobol.exe (Wine, vetaid.dll) --jobs $n" "$t" \
    "$(calc %f "$dll1 / $t")" "$(calc %f "$dll1 / $t / $n")"
done
for n in "${levels[@]}"; do
  [ "$n" -gt "$cores" ] && continue
  cob[$n]=$(elapsed cobc_all "$n")
  printf '%-44s %8.3f %8.2f %9.2f\n' "cobc -fsyntax-only, xargs -P $n" "${cob[$n]}" \
    "$(calc %f "${cob[1]} / ${cob[$n]}")" "$(calc %f "${cob[1]} / ${cob[$n]} / $n")"
done
# No ratio of vetaid-cobol to cobc: cobc checks the whole program's syntax,
# one process per file, which is other work; it stands beside as a yardstick.

# One file: the largest of the NIST part, with its part's options.
one=$(tr '\n' '\0' <"$work/nist.list" | xargs -0 ls -S | head -1)
printf '\none file (%s, %d bytes), wall seconds\n' "$one" "$(wc -c <"$one")"
printf '  %-42s %8.4f\n' "native vetaid-cobol" "$(elapsed "$native/bin/vetaid-cobol" -I nist/copy "$one")"
printf '  %-42s %8.4f\n' "vetaid-cobol.exe under Wine" \
  "$(elapsed "$repo/scripts/wine-run" "$win/bin/vetaid-cobol.exe" -I nist/copy "$one")"
# shellcheck disable=SC2086
printf '  %-42s %8.4f\n' "cobc -fsyntax-only" "$(elapsed cobc -fsyntax-only ${popts[nist]} "$one")"
echo "process start alone (--version), wall seconds"
printf '  %-42s %8.4f\n' "native vetaid-cobol" "$(elapsed "$native/bin/vetaid-cobol" --version)"
printf '  %-42s %8.4f\n' "vetaid-cobol.exe under Wine" \
  "$(elapsed "$repo/scripts/wine-run" "$win/bin/vetaid-cobol.exe" --version)"
printf '  %-42s %8.4f\n' "cobc" "$(elapsed cobc --version)"

echo
echo "scanner against reading the same bytes, in one process:"
echo "-- native (32-bit Linux, Release)"
"$native/bin/cobol_scan_bench" "${vcopy[@]}" "@$work/all" | tee "$work/scan-bench"
echo "-- Windows build under Wine (as vetaid-cobol reads and scans)"
"$repo/scripts/wine-run" "$win/bin/cobol_scan_bench.exe" "${vcopy[@]}" "@$work/all" | tr -d '\r'

# ---- The figures ------------------------------------------------------------
# Each measured here, side by side, on this machine.
echo
echo "the report at scale: generated batch programs (bench/cobol/cobol_gen)"
gen=$work/gen
mkdir -p "$gen"
"$native/bin/cobol_gen" 100000 >"$gen/batch-100k.cbl"
"$native/bin/cobol_gen" 1000000 >"$gen/batch-1m.cbl"
"$native/bin/cobol_gen" 1000000 --leaving >"$gen/batch-1m-leaving.cbl"
vc=$native/bin/vetaid-cobol
t100k=$(elapsed "$vc" "$gen/batch-100k.cbl")
t1m=$(elapsed "$vc" "$gen/batch-1m.cbl")
printf '  %-56s %8.3f s\n' "text report, 100k lines ($(wc -l <"$gen/batch-100k.cbl") lines)" "$t100k"
printf '  %-56s %8.3f s\n' "text report, 1M lines ($(wc -l <"$gen/batch-1m.cbl") lines)" "$t1m"
# The run whose GO TOs leave their ranges, once, bounded in time and memory.
t0=$(date +%s.%N)
# (Through a shell of its own, so that its report of a killed run stays quiet.)
bash -c 'ulimit -v 4000000; timeout 600 "$0" "$1" >"$2" 2>"$3"' \
  "$vc" "$gen/batch-1m-leaving.cbl" "$gen/leaving.out" "$gen/leaving.err" 2>/dev/null
leaveRc=$?
leaveT=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
if [ "$leaveRc" -le 1 ] && grep -q '^PROGRAM BATCHGEN' "$gen/leaving.out"; then
  leaving="ends normally, ${leaveT} s"
else
  leaving="fails (exit $leaveRc after ${leaveT} s$(grep -q bad_alloc "$gen/leaving.err" && echo ', out of memory'))"
fi
printf '  %-56s %s\n' "text report, 1M lines, GO TOs leaving their ranges" "$leaving"
if command -v dot >/dev/null; then
  t0=$(date +%s.%N)
  "$vc" --html "$gen/batch-100k.html" "$gen/batch-100k.cbl" >/dev/null 2>"$gen/html.err"
  htmlT=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
  if grep -q 'id="prog-svg-0"' "$gen/batch-100k.html" 2>/dev/null; then html="${htmlT} s, with its graph"
  else html="${htmlT} s, no graph"; fi
else
  html="not measured: no dot"
fi
printf '  %-56s %s\n' "--html, 100k lines" "$html"
# The scan as vetaid-cobol times it (--timing, one process) against the
# plain word splitter over the same bytes (cobol_scan_bench, above).
scanMs=$("$vc" "${vcopy[@]}" --jobs 1 --timing "@$work/all" 2>&1 >/dev/null |
         sed -n 's/^timing: .* scan \([0-9.]*\) ms.*/\1/p' | tail -1)
splitMs=$(awk '$1 == "split" { print $2 }' "$work/scan-bench")

echo
printf '%-66s %-30s %s\n' "figure" "measured" "goal"
printf '%-66s %-30s %s\n' "text report of a generated 1M-line program / the same at 100k" \
  "$(calc %.1f "$t1m / $t100k") ($(calc %.2f "$t1m") s / $(calc %.3f "$t100k") s)" "<= 12 (linear: 10)"
printf '%-66s %-30s %s\n' "the 1M-line program with GO TOs leaving their ranges" "$leaving" "ends normally"
printf '%-66s %-30s %s\n' "--html of the 100k-line program" "$html" "<= 30 s, with its graph"
printf '%-66s %-30s %s\n' "scan (--timing) / plain C word splitter, same bytes (corpus)" \
  "$(calc %.1f "$scanMs / $splitMs") ($scanMs ms / $splitMs ms)" "<= 2"
printf '%-66s %-30s %s\n' "cobc -fsyntax-only one process each / one vetaid-cobol --jobs 1" \
  "$(calc %.1f "${cob[1]} / ${nat[1]}") ($(calc %.2f "${cob[1]}") s / $(calc %.3f "${nat[1]}") s)" ">= 20"
