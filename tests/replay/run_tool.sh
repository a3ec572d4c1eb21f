#!/usr/bin/env bash
# Runs vetaid-replay.exe as a user runs it and compares its whole output:
#   run_tool.sh WINE-RUN REPLAY-EXE VETAID-DLL SCRIPTS-DIR
# Documents of the scripts given by name and on standard input; a refused
# script (exit status 2, the line named, nothing on standard output); a
# script that cannot be read (exit status 4).
set -u
wine_run=$1 exe=$2 dll=$3 dir=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# Until vetaid.dll exports the perform graph, "graph" is null.
has_graph=1
i686-w64-mingw32-objdump -p "$dll" | grep -qw create_perform_graph || has_graph=0
expected() {
  if [ $has_graph = 1 ]; then cat "$dir/$1.json"
  else sed 's/^  "graph": .*/  "graph": null/' "$dir/$1.json"; fi
}

for name in five_procedures_mode0 five_procedures_mode1 five_procedures_mode2 chain_group; do
  "$wine_run" "$exe" "$dir/$name.script" </dev/null >"$work/out" 2>"$work/err"
  rc=$?
  [ $rc = 0 ] || fail "$name: exit status $rc: $(cat "$work/err")"
  tr -d '\r' <"$work/out" >"$work/doc"
  expected $name >"$work/want"
  diff -u "$work/want" "$work/doc" || fail "$name: document differs"
done

"$wine_run" "$exe" - <"$dir/five_procedures_mode0.script" >"$work/out" 2>"$work/err" || fail "stdin: exit status $?"
tr -d '\r' <"$work/out" >"$work/doc"
expected five_procedures_mode0 >"$work/want"
diff -u "$work/want" "$work/doc" || fail "stdin: document differs"

printf 'init_pridx 3\ninit_goto_prfm_list\n\nadd_goto 3\n' >"$work/bad.script"
"$wine_run" "$exe" "$work/bad.script" </dev/null >"$work/out" 2>"$work/err"
rc=$?
[ $rc = 2 ] || fail "refused script: exit status $rc, not 2"
[ -s "$work/out" ] && fail "refused script: something on standard output"
grep -q 'line 4: add_goto 3: procedure number not below the procedure count' "$work/err" ||
  fail "refused script: message: $(cat "$work/err")"

"$wine_run" "$exe" "$work/missing.script" </dev/null >"$work/out" 2>"$work/err"
rc=$?
[ $rc = 4 ] || fail "missing script: exit status $rc, not 4"

[ $status = 0 ] && echo "vetaid-replay: all documents and refusals as expected"
exit $status
