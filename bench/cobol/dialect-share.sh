#!/usr/bin/env bash
# bench/cobol/dialect-share.sh REPO WINDOWS_BUILD
# The share of the corpus programs that GnuCOBOL accepts which vetaid-cobol
# analyses clean: no error and no unknown or ambiguous procedure name.
#
# A program counts as accepted when `cobc -fsyntax-only` passes with the
# options that fit it: for the first set the manifest's result (NIST
# -std=cobol85, CardDemo -std=ibm, the rest default); for each community
# program the first of: default, -free, -std=mf, -std=ibm, with its
# repository's copy folders (COPYDIRS-community.tsv) and its own folder on
# the copy path. vetaid-cobol then gets the same folders, and --free when
# cobc needed -free. cobc's answers are kept in WINDOWS_BUILD so that later
# runs only time the tool.
set -uo pipefail
repo=$(cd "$1" && pwd) win=$(cd "$2" && pwd)
corpus=${VETAID_CORPUS:-$(cd "$repo/.." && pwd)/shared/corpus}
if [ ! -f "$corpus/MANIFEST.tsv" ]; then
  echo "dialect-share: no corpus at $corpus; nothing to measure"
  exit 0
fi
command -v cobc >/dev/null || { echo "dialect-share: no cobc; nothing to measure"; exit 0; }
. "$repo/scripts/wine-env"
cache=$win/dialect-share-cobc.tsv
cd "$corpus"

# Rows: path <TAB> accepted(0/1) <TAB> free(0/1) <TAB> copy folders (;-separated)
list=$(mktemp)
trap 'rm -f "$list" "$list".*' EXIT
awk -F'\t' 'NR > 1 && $1 ~ /\.cbl$/ {
  d = ($1 ~ /^nist\//) ? "nist/copy" : ($1 ~ /^carddemo\//) ? "carddemo/cpy" : ""
  print $1 "\t" ($23 == "0" ? 1 : 0) "\t0\t" d }' MANIFEST.tsv >"$list.set1"

cobc_try() {  # cobc_try PATH DIRS: prints "accepted<TAB>free"
  local f=$1 dirs=$2 inc=() o
  IFS=';' read -ra ds <<<"$dirs"
  for d in "${ds[@]}"; do [ -n "$d" ] && inc+=(-I "$d"); done
  inc+=(-I "$(dirname "$f")")
  for o in "" "-free" "-std=mf" "-std=ibm"; do
    # shellcheck disable=SC2086
    if timeout 20 cobc -fsyntax-only $o "${inc[@]}" "$f" >/dev/null 2>&1; then
      [ "$o" = "-free" ] && echo "1	1" || echo "1	0"
      return
    fi
  done
  echo "0	0"
}
export -f cobc_try

if [ ! -s "$cache" ]; then
  awk -F'\t' 'NR > 1 && $5 == "program" {
      r = $1; gsub("/", "+", r); print r "\t" r "/" $3 }' MANIFEST-community.tsv |
    while IFS=$'\t' read -r r f; do
      dirs=$(awk -F'\t' -v r="$r" '$1 == r { printf "%s%s/%s", s, r, $2; s = ";" }' COPYDIRS-community.tsv)
      printf '%s\t%s\n' "$f" "$dirs"
    done >"$list.todo"
  while IFS=$'\t' read -r f dirs; do
    printf '%s\t%s\t%s\n' "$f" "$(cobc_try "$f" "$dirs")" "$dirs"
  done <"$list.todo" >"$cache.tmp" && mv "$cache.tmp" "$cache"
fi
cat "$list.set1" "$cache" >"$list"

# One vetaid-cobol run per program: its messages belong to it alone.
accepted=0 clean=0 bad=()
while IFS=$'\t' read -r f ok free dirs; do
  [ "$ok" = 1 ] || continue
  accepted=$((accepted + 1))
  args=()
  IFS=';' read -ra ds <<<"$dirs"
  for d in "${ds[@]}"; do [ -n "$d" ] && args+=(-I "$d"); done
  [ "$free" = 1 ] && args+=(--free)
  out=$(wine "$win/bin/vetaid-cobol.exe" "${args[@]}" "$f" 2>&1 >/dev/null </dev/null | tr -d '\r')
  if grep -qE ': error: |(unknown|ambiguous) procedure name' <<<"$out"; then
    bad+=("$f: $(grep -m1 -E ': error: |(unknown|ambiguous) procedure name' <<<"$out" | sed 's/.*: \(error\|warning\): //')")
  else
    clean=$((clean + 1))
  fi
done <"$list"

printf '%s\n' "${bad[@]}" >"$win/dialect-share-failures.txt"
awk -v a="$accepted" -v c="$clean" 'BEGIN {
  printf "programs cobc accepts: %d; analysed clean: %d (%.1f%%)\n", a, c, a ? 100 * c / a : 0 }'
echo "the others, with their first message: $win/dialect-share-failures.txt"
