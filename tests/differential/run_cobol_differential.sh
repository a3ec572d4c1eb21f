#!/usr/bin/env bash
# vetaid-cobol natively (the analysis linked in) against vetaid-cobol.exe
# through vetaid.dll under Wine:
#   run_cobol_differential.sh WINE-RUN COBOL-EXE NATIVE-BIN COUNT SEED CORPUS
# over COUNT generated programs (vetaid-cobolgen) and every program of the
# COBOL corpus ($VETAID_CORPUS when set, else CORPUS) when it is there. Compares standard output, standard
# error and exit status of the readable report of each file, and of the
# one-line report with its summary, --json and --calls over all files in one
# run. Both sides get the same Unix paths (Wine maps them on its Z: drive),
# so the outputs must agree byte for byte.
set -u
wine_run=$1 exe=$2 native=$3 count=$4 seed=$5 corpus=${VETAID_CORPUS:-${6:-}}
exec </dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

mkdir "$work/gen"
"$native/vetaid-cobolgen" "$work/gen" "$count" "$seed" || { echo "FAIL: vetaid-cobolgen"; exit 1; }
trees=("$work/gen") copy=()
if [ -n "$corpus" ] && [ -d "$corpus" ]; then
  trees+=("$corpus")
  for d in nist/copy carddemo/cpy; do [ -d "$corpus/$d" ] && copy+=(-I "$corpus/$d"); done
else
  echo "cobol differential: no corpus at '${corpus}' (set VETAID_CORPUS); generated programs only"
fi
find "${trees[@]}" -type f \( -iname '*.cbl' -o -iname '*.cob' -o -iname '*.cobol' \) | LC_ALL=C sort |
  awk '{ printf "%05d\t%s\n", NR, $0 }' >"$work/files"

# run SIDE NAME ARGS...: one run of one side, its outputs in $work/SIDE/NAME.*
run() {
  local side=$1 name=$2
  shift 2
  mkdir -p "$work/$side"
  if [ "$side" = native ]; then "$native/vetaid-cobol" "$@" >"$work/$side/$name.out" 2>"$work/$side/$name.err"
  else "$wine_run" "$exe" "$@" >"$work/$side/$name.out" 2>"$work/$side/$name.err"; fi
  echo $? >"$work/$side/$name.status"
}
# per_file SIDE "NNNNN<TAB>PATH": the readable report of one file.
per_file() {
  local tab=$'\t'
  # shellcheck disable=SC2086
  run "$1" "file-${2%%"$tab"*}" $COPY "${2#*"$tab"}"
}
export -f run per_file
export work native wine_run exe
export COPY="${copy[*]}"

# The readable report of each file, PER_SIDE at a time: half the processors
# each, for the two sides run side by side (one is busy in native code, the
# other mostly waits on the wineserver).
per_side=$(($(nproc) / 2))
[ $per_side -ge 2 ] || per_side=2
side() {
  run "$1" lines "${copy[@]}" --jobs 4 "${trees[@]}"
  run "$1" json "${copy[@]}" --jobs 4 --json "${trees[@]}"
  run "$1" calls "${copy[@]}" --jobs 4 --calls "${trees[@]}"
  xargs -d '\n' -P $per_side -I{} bash -c 'per_file "$1" "$2"' _ "$1" {} <"$work/files"
}
side native &
side dll &
wait

files=$(wc -l <"$work/files")
if ! diff -r -q "$work/native" "$work/dll" >"$work/differ"; then
  echo "FAIL: native and DLL differ in $(wc -l <"$work/differ") outputs; the first:"
  head -n 5 "$work/differ"
  first=$(head -n 1 "$work/differ" | awk '{ print $2 }')
  diff -u "$first" "${first/\/native\//\/dll\/}" | head -n 40
  exit 1
fi
ran=$(ls "$work/native" | grep -c '^file-.*\.status$')
echo "cobol differential: $files files (${count} generated), native and DLL agree on every output"
[ "$ran" = "$files" ] && [ "$files" -ge "$count" ]
