#!/usr/bin/env bash
# vetaid-cobol natively (the analysis linked in) against vetaid-cobol.exe
# through vetaid.dll under Wine:
#   run_cobol_differential.sh WINE-RUN COBOL-EXE NATIVE-BIN COUNT SEED CORPUS
# over COUNT generated programs (vetaid-cobolgen) and every program of the
# COBOL corpus ($VETAID_CORPUS when set, else CORPUS) when it is there. Compares standard output, standard
# error and exit status of the readable report of each file (vetaid-cobol's
# main run per file, all files in one process a side: vetaid-cobol-files),
# and of the one-line report with its summary, --json and --calls over all
# files in one run. Both sides get the same Unix paths (Wine maps them on its Z: drive),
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
# The readable report of each file, as `vetaid-cobol FILE` gives it, through
# vetaid-cobol-files: vetaid-cobol's own main run for one file after another
# in one process a side, not one process a file.
sed 's/^/file-/' "$work/files" >"$work/per-file"
per_file() {
  mkdir -p "$work/$1"
  if [ "$1" = native ]; then "$native/vetaid-cobol-files" "$work/per-file" "$work/$1" "${copy[@]}"
  else "$wine_run" "$(dirname "$exe")/vetaid-cobol-files.exe" "$work/per-file" "$work/$1" "${copy[@]}"; fi ||
    { echo "FAIL: vetaid-cobol-files ($1) exited $?"; touch "$work/per-file-failed"; }
}

# The two sides side by side: one is busy in native code, the other mostly
# waits on the wineserver.
side() {
  run "$1" lines "${copy[@]}" --jobs 4 "${trees[@]}"
  run "$1" json "${copy[@]}" --jobs 4 --json "${trees[@]}"
  run "$1" calls "${copy[@]}" --jobs 4 --calls "${trees[@]}"
  per_file "$1"
}
side native &
side dll &
wait

files=$(wc -l <"$work/files")
[ ! -e "$work/per-file-failed" ] || exit 1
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
