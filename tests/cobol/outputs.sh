#!/usr/bin/env bash
# vetaid-cobol's documents checked by the tools that read them: its SARIF by
# the SARIF Multitool's validator (for the bundled example, for a file named
# by a relative path and for one named by an absolute path), its DOT by
# Graphviz. Skips (77) what the machine lacks.
#   outputs.sh WINE_RUN VETAID_COBOL_EXE EXAMPLE_CBL VALIDATOR
set -uo pipefail
wine_run=$1 exe=$2 example=$3 validator=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
cp "$example" local.cbl
fail=0 skipped=0

if command -v dot >/dev/null 2>&1; then
  "$wine_run" "$exe" --dot > graph.dot || { echo "FAIL: --dot exited $?"; fail=1; }
  if ! dot -Tsvg graph.dot > graph.svg 2> dot.err || ! grep -q '<svg' graph.svg || [ -s dot.err ]; then
    echo "FAIL: dot does not render the graph:"; cat dot.err; fail=1
  fi
else
  echo "SKIP: no Graphviz dot"; skipped=1
fi

if [ -x "$validator" ]; then
  for args in "" "local.cbl" "$work/local.cbl"; do
    "$wine_run" "$exe" --format gcc --sarif out.sarif $args > gcc.txt
    status=$?
    if [ "$status" != 0 ]; then echo "FAIL: vetaid-cobol $args exited $status"; fail=1; continue; fi
    results=$(python3 -c 'import json,sys; print(len(json.load(open("out.sarif"))["runs"][0]["results"]))')
    if [ "$results" != "$(wc -l < gcc.txt)" ]; then
      echo "FAIL: $results SARIF results for $(wc -l < gcc.txt) findings ($args)"; fail=1
    fi
    "$validator" validate out.sarif > validate.txt 2>&1
    if [ $? != 0 ] || grep -q ' error ' validate.txt; then
      echo "FAIL: the SARIF of '$args' does not validate:"; cat validate.txt; fail=1
    fi
  done
  # Worker processes carry the results: the log is the same.
  cp local.cbl other.cbl
  "$wine_run" "$exe" --format gcc --jobs 1 --sarif one.sarif local.cbl other.cbl > /dev/null
  "$wine_run" "$exe" --format gcc --jobs 2 --sarif two.sarif local.cbl other.cbl > /dev/null
  cmp -s one.sarif two.sarif || { echo "FAIL: the SARIF of --jobs 2 differs from --jobs 1"; fail=1; }
  grep -q '"uri": "other.cbl"' two.sarif || { echo "FAIL: no results for other.cbl"; fail=1; }
  # A file that cannot be analysed: a notification of the invocation, the
  # same through a worker, and the log still valid.
  printf '       IDENTIFICATION DIVISION.\n       PROGRAM-ID. J.\n       PROCEDURE DIVISION.\n       P1.\n           PERFORM P2\n' > junk.cbl
  "$wine_run" "$exe" --format gcc --jobs 1 --sarif one.sarif local.cbl junk.cbl > /dev/null 2>&1
  "$wine_run" "$exe" --format gcc --jobs 2 --sarif two.sarif local.cbl junk.cbl > /dev/null 2>&1
  cmp -s one.sarif two.sarif || { echo "FAIL: a failed file's SARIF differs with --jobs 2"; fail=1; }
  grep -q '"executionSuccessful": false' one.sarif && grep -q '"uri": "junk.cbl"' one.sarif ||
    { echo "FAIL: no notification for junk.cbl"; fail=1; }
  "$validator" validate one.sarif > validate.txt 2>&1
  if [ $? != 0 ] || grep -q ' error ' validate.txt; then
    echo "FAIL: the SARIF with a notification does not validate:"; cat validate.txt; fail=1
  fi
else
  echo "SKIP: no SARIF validator at $validator (scripts/bootstrap installs it)"; skipped=1
fi

[ "$fail" = 0 ] || exit 1
[ "$skipped" = 0 ] || exit 77
echo "ok"
