#!/usr/bin/env bash
# The native vetaid-cobol run as a user runs it (under ASan/UBSan in the
# linux32-asan build): the bundled example against its committed report, a
# wrong command line, a folder of programs through worker processes, one
# of which crashes, and inputs that are not programs to analyse.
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
# A file's line counts its findings; the summary counts files with and
# without them.
grep -qxF "$work/tree/b/unknown.cob: 1 error, 1 warning: U: 1 procedure, 1 PERFORM range (1 reached), 1 can end the program, 0 recursive, 0 unreachable procedures, 0 GO TOs out of range" "$work/one.out" ||
  fail "a file's line: $(grep unknown.cob "$work/one.out")"
grep -q "^$work/tree/a/p01.cbl: 3 errors, 8 warnings: PAYROLL-DEMO: " "$work/one.out" ||
  fail "a file's line: $(grep p01.cbl: "$work/one.out" | head -1)"
grep -qx 'summary: 22 files: 0 without findings, 21 with findings (61 errors, 161 warnings); 1 could not be analysed' "$work/one.out" ||
  fail "summary: $(grep -A1 '^summary' "$work/one.out")"
[ "$(tail -1 "$work/one.out")" = 2 ] || fail "exit status $(tail -1 "$work/one.out")"

VETAID_COBOL_TEST_CRASH=$work/tree/a/p07.cbl "$tool" --jobs 3 "$work/tree" >"$work/out" 2>"$work/err"
[ $? = 2 ] || fail "a crashing worker: exit status"
lost="$work/tree/a/p07.cbl: error: the analysis was killed by signal 11 (Segmentation fault)"
grep -qxF "$lost" "$work/out" && grep -qxF "$lost" "$work/err" || fail "the crashed file's line: $(grep p07 "$work/out")"
grep -q '^summary: 22 files: 0 without findings, 20 with findings (58 errors, 153 warnings); 2 could not be analysed' "$work/out" ||
  fail "after a crash: $(grep '^summary' "$work/out")"

# Inputs that are not programs to analyse, each with its message on
# standard error, its line in a run and its exit status. Each case: the
# file's name, its text (printf format), the message, the exit status.
member='       01  ABEND-PARMS.\n           05  ABEND-CODE  PIC X(4).\n           05  ABEND-TEXT  PIC X(50).\n'
noproc='000100 IDENTIFICATION DIVISION.\n000200 PROGRAM-ID. DATAONLY.\n000300* THE PROCEDURE DIVISION IS ELSEWHERE.\n000400 DATA DIVISION.\n'
readme='# Our programs\n\nThe PROCEDURE DIVISION of each program may COPY members.\nCopy them to copy/ first.\n'
wide=$(printf '       IDENTIFICATION DIVISION.\n       PROGRAM-ID. WIDE.\n       PROCEDURE DIVISION.\n       MAIN.\n'
       for i in 1 2 3; do printf '           DISPLAY "A LONG LINE OF FREE-FORMAT CODE" "RUNS ON PAST"    DISPLAY "X".\n'; done
       printf '           STOP RUN.\n')
missing='       IDENTIFICATION DIVISION.\n       PROGRAM-ID. M.\n       PROCEDURE DIVISION.\n       P1.\n           COPY ABENDPAR.\n           STOP RUN.\n'
mkdir -p "$work/in/copy"
check_input() {  # NAME TEXT MESSAGE STATUS [OPTION...]
  local name=$1 text=$2 message=$3 status=$4
  shift 4
  printf "$text" >"$work/in/$name"
  "$tool" "$@" "$work/in/$name" >"$work/in.out" 2>"$work/in.err"
  local got=$?
  [ "$got" = "$status" ] || fail "$name: exit status $got, not $status"
  grep -qxF "$work/in/$name$message" "$work/in.err" || fail "$name: $(cat "$work/in.err")"
  [ "$(wc -l <"$work/in.err")" = 1 ] || fail "$name: more than one line: $(cat "$work/in.err")"
  rm -f "$work/in/$name"
}
check_input ABENDPAR.cbl "$member" ': note: no IDENTIFICATION or PROCEDURE DIVISION: a copy member, not analysed on its own' 0
check_input README.cbl "$readme" ': error: not a COBOL source' 2
check_input dataonly.cbl "$noproc" ':1: note: program DATAONLY has no PROCEDURE DIVISION: nothing to analyse' 0
check_input wide.cbl "$wide" ':5: warning: 3 lines hold code past column 72, which fixed format ignores; if this is free-format source, give --free' 0
check_input m.cbl "$missing" ":5: error: copy member ABENDPAR not found; searched $work/in/, $work/in/copy (add its folder with -I DIR)" 2 -I "$work/in/copy"
# In a folder, a copy member is counted apart and leaves the exit status
# alone.
printf "$member" >"$work/in/ABENDPAR.cbl"
printf "$noproc" >"$work/in/dataonly.cbl"
cp "$example" "$work/in/p.cbl"
"$tool" "$work/in" >"$work/in.out" 2>"$work/in.err" || fail "a copy member in a folder: exit status $?"
grep -qxF "$work/in/ABENDPAR.cbl: a copy member (no IDENTIFICATION or PROCEDURE DIVISION), not analysed" "$work/in.out" &&
  grep -qxF "$work/in/dataonly.cbl: nothing to analyse (no PROCEDURE DIVISION)" "$work/in.out" &&
  grep -q '^summary: 3 files: 1 without findings, 1 with findings (3 errors, 8 warnings), 1 copy member (not analysed alone); 0 could not be analysed$' "$work/in.out" ||
  fail "a copy member in a folder: $(cat "$work/in.out")"

[ $fails = 0 ] && echo "native vetaid-cobol: all checks passed"
[ $fails = 0 ]
