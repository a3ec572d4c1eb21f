#!/usr/bin/env bash
# The native vetaid-cobol under bad input, faults and load: nothing lost,
# nothing hung. One table of cases, by kind (input, output, resources);
# each case runs the tool as a user would and checks what it says, its
# exit status and what it leaves behind. The language server's cases are
# in tests/lsp/protocol_test.cpp.
#   faults_test.sh VETAID-COBOL EXAMPLE.cbl
set -u
tool=$1 example=$2
exec </dev/null
work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL [$case]: $*"; fails=$((fails + 1)); }
# Under ASan the shadow memory defeats ulimit -v and a thousand processes
# would not fit: those cases are the release build's.
asan=0
grep -qa __asan_init "$tool" && asan=1
# A run that should never take long: 60 s means it hung.
run() { timeout -k 5 60 "$tool" "$@"; }
program() {  # ID [statements...]
  local id=$1
  shift
  printf '       IDENTIFICATION DIVISION.\n       PROGRAM-ID. %s.\n       PROCEDURE DIVISION.\n       P1.\n' "$id"
  for s in "$@"; do printf '           %s\n' "$s"; done
  printf '           STOP RUN.\n'
}

# ---- input -------------------------------------------------------------

input_fifo_file() {
  mkfifo "$w/p.cbl"
  run "$w/p.cbl" >"$w/out" 2>"$w/err"
  [ $? = 2 ] && grep -qxF "$w/p.cbl: error: a named pipe (FIFO), not a regular file" "$w/err" ||
    fail "exit or message: $(cat "$w/err")"
  run /dev/stdin >"$w/out" 2>"$w/err"
  grep -qxF "/dev/stdin: error: a character device, not a regular file" "$w/err" || fail "/dev/stdin: $(cat "$w/err")"
}

input_fifo_member() {
  mkdir "$w/cpy" && mkfifo "$w/cpy/FIFOM.cpy"
  program F "COPY FIFOM." >"$w/f.cbl"
  run -I "$w/cpy" "$w/f.cbl" >"$w/out" 2>"$w/err"
  [ $? = 2 ] && grep -qF "copy member FIFOM refused: $w/cpy/FIFOM.cpy is a named pipe (FIFO)" "$w/err" ||
    fail "exit or message: $(cat "$w/err")"
}

# A member with a NUL byte in a directive: binary data, refused as the
# scanned file is (its directive's words never ended).
input_binary_member() {
  printf '       >>DEFINE X\000Y\n' >"$w/NUL.cpy"
  program N "COPY NUL." >"$w/n.cbl"
  run "$w/n.cbl" >"$w/out" 2>"$w/err"
  [ $? = 2 ] && grep -qF "copy member NUL: $w/NUL.cpy is not a COBOL source file (binary data at line 1)" "$w/err" ||
    fail "exit or message: $(head -c 300 "$w/err")"
}

# A -I folder holding a folder named as the member is spelt: no member,
# the search goes on (it used to end in std::bad_alloc).
input_folder_as_member() {
  mkdir -p "$w/cpy/linkage"
  echo '           DISPLAY "L".' >"$w/cpy/linkage.cpy"
  program L "COPY LINKAGE." >"$w/l.cbl"
  run -I "$w/cpy" "$w/l.cbl" >"$w/out" 2>"$w/err"
  [ $? = 0 ] && [ ! -s "$w/err" ] || fail "exit or message: $(cat "$w/err")"
}

# Members under 1 KB that COPY the next ten times: ten million inclusions.
input_copy_explosion() {
  for l in 1 2 3 4 5 6 7; do
    for k in 1 2 3 4 5 6 7 8 9 10; do echo "           COPY B0$((l + 1))."; done >"$w/B0$l.cpy"
  done
  echo '           DISPLAY "X".' >"$w/B08.cpy"
  program X "COPY B01." >"$w/x.cbl"
  run "$w/x.cbl" >"$w/out" 2>"$w/err"
  [ $? = 2 ] || fail "exit status"
  [ "$(wc -l <"$w/err")" = 1 ] &&
    grep -qE "^$w/x.cbl:5: error: COPY expansion exceeds 1000000 lines \(COPY B0[0-9] at B0[0-9].cpy:[0-9]+\)$" "$w/err" ||
    fail "not one error: $(head -3 "$w/err")"
  run --copy-limit 50 "$w/x.cbl" >"$w/out" 2>"$w/err"
  grep -qF "COPY expansion exceeds 50 lines" "$w/err" || fail "--copy-limit: $(head -1 "$w/err")"
}

# 70,000 inclusions, half of them of W from inside V: past 65,535 the
# file numbers ran out and W, on the stack under V's saturated number,
# "included itself".
input_copy_numbering() {
  echo '           COPY W.' >"$w/V.cpy"
  echo '           DISPLAY "W".' >"$w/W.cpy"
  stmts=()
  for i in $(seq 35000); do stmts+=("COPY V."); done
  program W "${stmts[@]}" >"$w/w.cbl"
  run "$w/w.cbl" >"$w/out" 2>"$w/err"
  [ $? = 0 ] && ! grep -q "includes itself" "$w/err" || fail "$(head -1 "$w/err")"
}

input_cr_line_ends() {
  program C "PERFORM P2." | tr '\n' '\r' >"$w/c.cbl"
  printf '       P2.\r           EXIT.\r' >>"$w/c.cbl"
  run "$w/c.cbl" >"$w/out" 2>"$w/err"
  [ $? = 0 ] && grep -q '^  2 procedures' "$w/out" && grep -qF "line ends are CR alone" "$w/err" ||
    fail "$(head -2 "$w/out") / $(cat "$w/err")"
}

# What the walk skips it says; the programs it could read are analysed
# and the run is not failed for it.
input_folder_walk() {
  mkdir -p "$w/tree/locked" "$w/tree/ok"
  program A >"$w/tree/ok/a.cbl"
  program B >"$w/tree/locked/b.cbl"
  chmod 000 "$w/tree/locked"
  ln -s nowhere.cbl "$w/tree/dangling.cbl"
  ln -s loop2 "$w/tree/loop1" && ln -s loop1 "$w/tree/loop2"
  local as=()
  [ "$(id -u)" = 0 ] && as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  mkdir -m 777 "$w/to"
  "${as[@]}" timeout 60 "$tool" --sarif "$w/to/walk.sarif" "$w/tree" >"$w/out" 2>"$w/err"
  local status=$?
  [ $status = 0 ] || fail "exit status $status: $(cat "$w/err")"
  grep -qxF "$w/tree/locked: warning: cannot read the folder (permission denied): skipped" "$w/err" ||
    fail "unreadable folder: $(cat "$w/err")"
  grep -qxF "$w/tree/dangling.cbl: warning: a symbolic link to nothing (no such file or directory): skipped" "$w/err" ||
    fail "dangling link: $(cat "$w/err")"
  grep -qxF "$w/tree/loop1: warning: a symbolic link that loops: skipped" "$w/err" || fail "loop: $(cat "$w/err")"
  grep -q "^PROGRAM A " "$w/out" || fail "the readable program"
  grep -q '"toolExecutionNotifications"' "$w/to/walk.sarif" || fail "the SARIF notifications"
  chmod 755 "$w/tree/locked"
}

# ---- output ------------------------------------------------------------

# `--sarif *.cbl` makes the first program the output: refused, untouched.
output_is_an_input() {
  cp "$example" "$w/a.cbl" && cp "$example" "$w/b.cbl"
  for opt in --sarif --html; do
    run $opt "$w/a.cbl" "$w/b.cbl" >"$w/out" 2>"$w/err"
    [ $? = 2 ] && cmp -s "$example" "$w/a.cbl" && grep -qF -- "$opt $w/a.cbl: would overwrite the COBOL source $w/a.cbl" "$w/err" ||
      fail "$opt: $(head -1 "$w/err")"
  done
  run --sarif "$w/copy.cob" --ext cob "$w/copy.cob" >"$w/out" 2>"$w/err"
  [ $? = 2 ] && grep -qF "would overwrite" "$w/err" || fail "a new name with a COBOL ending"
  run --html "$w/b.cbl" --ext cob "$w/a.cbl" "$w/b.cbl" >"$w/out" 2>"$w/err"
  grep -qF -- "--html $w/b.cbl: would overwrite the input $w/b.cbl" "$w/err" || fail "input: $(cat "$w/err")"
}

output_errors_say_why() {
  mkdir "$w/dir.sarif"
  run --sarif "$w/dir.sarif" "$example" >"$w/out" 2>"$w/err"
  [ $? = 2 ] && grep -qxF "$w/dir.sarif: error: cannot write the SARIF log: is a directory" "$w/err" ||
    fail "a folder: $(cat "$w/err")"
  run --html "$w/none/page.html" "$example" >"$w/out" 2>"$w/err"
  [ $? = 2 ] && grep -qF "cannot write the HTML page: no such file or directory" "$w/err" || fail "no folder: $(cat "$w/err")"
}

# A write that fails half way (the file size limit stands in for a full
# disk) leaves the previous output whole and no temporary file.
output_failed_write_keeps_the_old() {
  run --sarif "$w/good.sarif" "$example" >/dev/null 2>&1
  cp "$w/good.sarif" "$w/before"
  (ulimit -f 8 && trap '' XFSZ && exec timeout 60 "$tool" --sarif "$w/good.sarif" "$example" "$example") >"$w/out" 2>"$w/err"
  [ $? = 2 ] && grep -qxF "$w/good.sarif: error: cannot write the SARIF log: file too large" "$w/err" ||
    fail "exit or message: $(cat "$w/err")"
  cmp -s "$w/before" "$w/good.sarif" || fail "the previous log changed"
  [ -z "$(find "$w" -name '.good.sarif.*')" ] || fail "a temporary file was left"
}

# Killed at any moment, the output is the previous one or the new one,
# never a fragment.
output_killed_midway() {
  mkdir "$w/many"
  for i in $(seq -w 1 40); do cp "$example" "$w/many/p$i.cbl"; done
  run --html "$w/page.html" "$w/many/p01.cbl" >/dev/null 2>&1
  cp "$w/page.html" "$w/before"
  for delay in 0.05 0.2 0.4; do
    "$tool" --jobs 1 --html "$w/page.html" --sarif "$w/page.sarif" "$w/many" >/dev/null 2>&1 &
    sleep $delay
    kill -9 $! 2>/dev/null
    wait $! 2>/dev/null
    cmp -s "$w/before" "$w/page.html" || grep -q '</html>' "$w/page.html" || fail "a fragment after $delay s"
  done
}

output_sarif_invocation() {
  printf '       IDENTIFICATION DIVISION.\n       PROGRAM-ID. J.\n       PROCEDURE DIVISION.\n       P1.\n           PERFORM P2\n' >"$w/junk.cbl"
  run --sarif "$w/run.sarif" "$example" "$w/junk.cbl" >"$w/out" 2>"$w/err"
  [ $? = 2 ] || fail "exit status"
  python3 - "$w/run.sarif" "$w/junk.cbl" <<'EOF' || fail "invocations"
import json, sys
inv = json.load(open(sys.argv[1]))["runs"][0]["invocations"][0]
assert inv["executionSuccessful"] is False, inv
n = inv["toolExecutionNotifications"]
assert len(n) == 1 and n[0]["level"] == "error", n
assert n[0]["locations"][0]["physicalLocation"]["artifactLocation"]["uri"].endswith("junk.cbl"), n
assert n[0]["message"]["text"], n
EOF
  run --sarif "$w/ok.sarif" "$example" >/dev/null 2>&1
  grep -q '"executionSuccessful": true' "$w/ok.sarif" || fail "a clean run"
}

# ---- resources ---------------------------------------------------------

jobs_up_to_1024() {
  local n=1100 jobs=1024
  [ $asan = 1 ] && n=80 jobs=64
  mkdir "$w/tiny"
  for i in $(seq $n); do program "P$i" >"$w/tiny/p$i.cbl"; done
  run --jobs $jobs "$w/tiny" >"$w/out" 2>"$w/err"
  [ $? = 0 ] && grep -q "^summary: $n files: $n without findings, 0 with findings" "$w/out" || fail "$(tail -1 "$w/out") $(head -2 "$w/err")"
  # Under a limit of processes (threads count too) the threads and workers
  # that can start do every file. (Not under ASan: LeakSanitizer's own
  # thread at a worker's exit cannot start there and waits for ever.)
  [ $asan = 1 ] && return
  local as=()
  [ "$(id -u)" = 0 ] && as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  (ulimit -u 40 && exec "${as[@]}" timeout 120 "$tool" --jobs $jobs "$w/tiny") >"$w/out" 2>"$w/err"
  [ $? = 0 ] && grep -q "^summary: $n files: $n without findings, 0 with findings" "$w/out" || fail "under ulimit -u: $(tail -1 "$w/out") $(head -2 "$w/err")"
}

# Memory runs out on one file: that file's error; the others and the SARIF
# stay. The file must need far more than the 128 MB allowed: 900,000
# procedures take about 240 MB to scan (300,000 fitted in 100 MB and got the
# too-many-procedures error instead).
out_of_memory_on_one_file() {
  [ $asan = 1 ] && return
  cp "$example" "$w/a.cbl" && cp "$example" "$w/c.cbl"
  python3 -c "
import sys
o = open(sys.argv[1], 'w')
o.write('       IDENTIFICATION DIVISION.\n       PROGRAM-ID. BIG.\n       PROCEDURE DIVISION.\n')
for i in range(900000): o.write('       P%d.\n           PERFORM P%d.\n' % (i, (i + 1) % 900000))
" "$w/big.cbl"
  (ulimit -v 131072 && exec timeout 60 "$tool" --sarif "$w/oom.sarif" "$w/a.cbl" "$w/big.cbl" "$w/c.cbl") >"$w/out" 2>"$w/err"
  [ $? = 2 ] || fail "exit status"
  grep -qxF "$w/big.cbl: error: out of memory while analysing $w/big.cbl" "$w/out" || fail "the file's line: $(grep big "$w/out")"
  grep -q "^$w/c.cbl: " "$w/out" && ! grep -q "^$w/c.cbl: error" "$w/out" &&
    grep -q '"executionSuccessful": false' "$w/oom.sarif" || fail "the rest of the run: $(grep c.cbl "$w/out")"
}

# Thousands of ranges that each span most of the program: that program's
# error at once, saying why; the other files are reported.
spans_over_budget() {
  cp "$example" "$w/a.cbl"
  python3 -c "
import sys
n = 3000
o = open(sys.argv[1], 'w')
o.write('       IDENTIFICATION DIVISION.\n       PROGRAM-ID. SPANS.\n       PROCEDURE DIVISION.\n       MAIN-PARA.\n')
for i in range(n): o.write('           PERFORM P%d THRU LAST-EXIT\n' % i)
o.write('           STOP RUN.\n')
for i in range(n): o.write('       P%d.\n           DISPLAY \"X\".\n' % i)
o.write('       LAST-EXIT.\n           EXIT.\n')
" "$w/spans.cbl"
  run "$w/spans.cbl" "$w/a.cbl" >"$w/out" 2>"$w/err"
  [ $? = 2 ] || fail "exit status"
  grep -qxF "$w/spans.cbl: error: its PERFORM ranges' THRU spans hold 4504500 procedures in all, more than the 4194304 the report follows" \
    "$w/out" && grep -qF "SPANS: its PERFORM ranges' THRU spans hold 4504500" "$w/err" || fail "the file's line: $(grep spans "$w/out" | head -c 300)"
  grep -q "^$w/a.cbl: " "$w/out" && ! grep -q "^$w/a.cbl: error" "$w/out" || fail "the other file: $(grep a.cbl "$w/out")"
}

# Stopped while dot draws: no dot left running, no temporary file left,
# the previous page as it was, 143 for SIGTERM and 130 for SIGINT.
stopped_while_dot_draws() {
  command -v dot >/dev/null || return
  python3 -c "
import sys
o = open(sys.argv[1], 'w')
o.write('       IDENTIFICATION DIVISION.\n       PROGRAM-ID. SLOW.\n       PROCEDURE DIVISION.\n       MAIN-PARA.\n')
for i in range(2500): o.write('           PERFORM P%d THRU P%d\n' % (i, (i * 7 + 3) % 2500))
o.write('           STOP RUN.\n')
for i in range(2500): o.write('       P%d.\n           DISPLAY \"X\".\n' % i)
" "$w/slow.cbl"
  echo previous >"$w/slow.html"
  mkdir "$w/tmp"
  for sig in TERM INT; do
    TMPDIR=$w/tmp "$tool" --html "$w/slow.html" "$w/slow.cbl" >/dev/null 2>&1 &
    local pid=$! waited=0
    until pgrep -f "$w/tmp/vetaid-dot" >/dev/null || [ $waited -ge 600 ]; do sleep 0.1; waited=$((waited + 1)); done
    [ $waited -lt 600 ] || fail "dot never started"
    kill -$sig $pid
    wait $pid
    local status=$? want=143
    [ $sig = INT ] && want=130
    [ $status = $want ] || fail "SIG$sig: exit status $status"
    sleep 0.3
    pgrep -f "$w/tmp/vetaid-dot" >/dev/null && fail "SIG$sig: dot still runs" && pkill -f "$w/tmp/vetaid-dot"
    [ -z "$(ls -A "$w/tmp")" ] || fail "SIG$sig: left $(ls "$w/tmp")"
    [ "$(cat "$w/slow.html")" = previous ] || fail "SIG$sig: the previous page changed"
  done
}

# A graph too large for dot is left out at once, with a note.
huge_graph_condensed() {
  python3 -c "
import sys
n = 10100
o = open(sys.argv[1], 'w')
o.write('       IDENTIFICATION DIVISION.\n       PROGRAM-ID. HUGE.\n       PROCEDURE DIVISION.\n       MAIN-PARA.\n           PERFORM P0\n           STOP RUN.\n')
for i in range(n): o.write('       P%d.\n           %s.\n' % (i, 'PERFORM P%d' % (i + 1) if i + 1 < n else 'EXIT'))
" "$w/huge.cbl"
  # Far past what dot lays out in time: the page draws it by clusters, at
  # once, and says so; it never waits out dot's time limit.
  timeout 120 "$tool" --html "$w/huge.html" "$w/huge.cbl" >/dev/null 2>"$w/err"
  [ $? = 0 ] && grep -qF 'condensed: 101 clusters of neighbouring ranges' "$w/huge.html" &&
    ! grep -q 'left out' "$w/err" || fail "$(head -c 300 "$w/err")"
}

cases="input_fifo_file input_fifo_member input_binary_member input_folder_as_member input_copy_explosion input_copy_numbering
       input_cr_line_ends input_folder_walk
       output_is_an_input output_errors_say_why output_failed_write_keeps_the_old output_killed_midway
       output_sarif_invocation
       jobs_up_to_1024 out_of_memory_on_one_file spans_over_budget stopped_while_dot_draws huge_graph_condensed"
for case in $cases; do
  w=$work/$case
  mkdir "$w" && chmod 755 "$w"
  $case
done

[ $fails = 0 ] && echo "vetaid-cobol under faults: all cases passed"
[ $fails = 0 ]
