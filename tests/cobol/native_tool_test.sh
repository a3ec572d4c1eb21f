#!/usr/bin/env bash
# The native vetaid-cobol run as a user runs it (under ASan/UBSan in the
# linux32-asan build): the bundled example against its committed report, a
# wrong command line, and a folder of programs through worker processes,
# one of which crashes.
#   native_tool_test.sh VETAID-COBOL EXPECTED-DIR EXAMPLE.cbl
set -u
tool=$1 expected=$2 example=$3
exec </dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

"$tool" >"$work/out" 2>"$work/err" || fail "the bundled example: exit $?"
cmp -s "$work/out" "$expected/payroll-demo.txt" || fail "the bundled example's report differs"
"$tool" --help >"$work/out" 2>"$work/err" && grep -q -- '--jobs N' "$work/out" && [ ! -s "$work/err" ] ||
  fail "--help"
"$tool" -I >"$work/out" 2>"$work/err"
[ $? = 2 ] && [ ! -s "$work/out" ] && grep -qx 'vetaid-cobol: option -I needs an argument (DIR)' "$work/err" ||
  fail "-I without its argument: $(cat "$work/err")"

# A folder of 20 copies of the example, one program with an unknown name
# (an error finding, not a warning of the input)
# and one truncated: more files than one worker's share.
mkdir -p "$work/tree/a" "$work/tree/b"
for i in $(seq -w 1 20); do cp "$example" "$work/tree/a/p$i.cbl"; done
printf '       IDENTIFICATION DIVISION.\n       PROGRAM-ID. U.\n       PROCEDURE DIVISION.\n       P1.\n           PERFORM NOWHERE.\n' \
  >"$work/tree/b/unknown.cob"
printf '       IDENTIFICATION DIVISION.\n       PROGRAM-ID. CUT.\n       PROCEDURE DIVISION.\n       P1.\n           PERFORM P2\n' \
  >"$work/tree/b/cut.CBL"
for args in "--jobs 1" "--jobs 4" ""; do
  # shellcheck disable=SC2086
  "$tool" $args "$work/tree" >"$work/run.out" 2>"$work/run.err"
  echo $? >>"$work/run.out"
  if [ -f "$work/one.out" ]; then
    cmp -s "$work/one.out" "$work/run.out" && cmp -s "$work/one.err" "$work/run.err" ||
      fail "'$args' differs from --jobs 1: $(diff "$work/one.out" "$work/run.out" | head -5)"
  else
    mv "$work/run.out" "$work/one.out"
    mv "$work/run.err" "$work/one.err"
  fi
done
tail -2 "$work/one.out" | head -1 | grep -q '^summary: 22 files (21 ok, 0 with warnings, 1 failed)' ||
  fail "summary: $(tail -2 "$work/one.out")"
[ "$(tail -1 "$work/one.out")" = 2 ] || fail "exit status $(tail -1 "$work/one.out")"

VETAID_COBOL_TEST_CRASH=$work/tree/a/p07.cbl "$tool" --jobs 3 "$work/tree" >"$work/out" 2>"$work/err"
[ $? = 2 ] || fail "a crashing worker: exit status"
lost="$work/tree/a/p07.cbl: error: the analysis was killed by signal 11 (Segmentation fault)"
grep -qxF "$lost" "$work/out" && grep -qxF "$lost" "$work/err" || fail "the crashed file's line: $(grep p07 "$work/out")"
grep -q '^summary: 22 files (20 ok, 0 with warnings, 2 failed)' "$work/out" || fail "after a crash: $(tail -1 "$work/out")"

[ $fails = 0 ] && echo "native vetaid-cobol: all checks passed"
[ $fails = 0 ]
