#!/usr/bin/env bash
# Adopting the report with a baseline, as a team would: write a baseline,
# change the program (twenty lines inserted at the top, the file renamed
# and moved, one new fault), run against the baseline. Checks that only
# the new fault is new, that --fail-on counts it alone, that the log
# validates, that a fixed fault shows as absent, and that a baseline of
# another fingerprint version or no baseline at all is refused.
#   baseline.sh RUNNER VETAID_COBOL VALIDATOR   (RUNNER "-": run it directly)
set -uo pipefail
runner=$1 exe=$2 validator=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
exec </dev/null
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
tool() { if [ "$runner" = - ]; then "$exe" "$@"; else "$runner" "$exe" "$@"; fi; }
# The results of a SARIF log as "state rule" lines.
states() { python3 -c 'import json,sys
for r in json.load(open(sys.argv[1]))["runs"][0]["results"]: print(r.get("baselineState", "-"), r["ruleId"])' "$1"; }

cat > prog.cbl <<'COBOL'
       IDENTIFICATION DIVISION.
       PROGRAM-ID. ESTATE.
       PROCEDURE DIVISION.
       MAIN-PARA.
           PERFORM INIT-PARA
           PERFORM CALC-A THRU CALC-EXIT
           PERFORM CALC-A
           PERFORM LOOP-A
           STOP RUN.
       INIT-PARA.
           DISPLAY "INIT".
       CALC-A.
           IF 1 = 1 GO TO DONE-PARA END-IF.
       CALC-EXIT.
           EXIT.
       LOOP-A.
           PERFORM LOOP-B.
       LOOP-B.
           PERFORM LOOP-A.
       OLD-ONE.
           DISPLAY "OLD".
       DONE-PARA.
           STOP RUN.
COBOL

# 1. The baseline.
tool --format gcc --write-baseline base.sarif prog.cbl > first.txt || fail "writing the baseline: exit $?"
known=$(wc -l < first.txt)
[ "$known" -ge 4 ] || fail "the program has $known findings, the test wants several"
[ "$(states base.sarif | grep -c '^- ')" = "$known" ] || fail "the baseline does not hold the $known findings"

# 2. Twenty lines at the top, another name in another folder, one new fault.
mkdir -p moved
{ for i in $(seq 20); do echo "      * a line inserted above, $i"; done; cat prog.cbl; } > moved/renamed.cbl
sed 's/^       LOOP-A\./       OLD-TWO.\n           DISPLAY "TWO".\n       LOOP-A./' moved/renamed.cbl > moved/faulty.cbl
grep -q OLD-TWO moved/faulty.cbl || fail "the new fault was not put in"

# 3. Exactly one new result, every earlier one unchanged.
tool --format gcc --baseline base.sarif --sarif run.sarif moved/faulty.cbl > run.txt || fail "the run: exit $?"
[ "$(states run.sarif | grep -c '^new ')" = 1 ] || fail "new results: $(states run.sarif | grep '^new ')"
[ "$(states run.sarif | grep -c '^unchanged ')" = "$known" ] || fail "unchanged: $(states run.sarif)"
[ "$(states run.sarif | grep -vc '^new \|^unchanged ')" = 0 ] || fail "other states: $(states run.sarif)"
grep -q 'OLD-TWO is not reached.*\[unreachable-procedure\]' run.txt || fail "the new finding is not shown: $(cat run.txt)"
[ "$(grep -c '^moved/faulty.cbl:' run.txt)" = 1 ] || fail "the gcc output shows more than the new one: $(cat run.txt)"
grep -qx "baseline: $known unchanged findings not shown; 1 new" run.txt || fail "the counting line: $(tail -1 run.txt)"

# 4. --fail-on warning fails because of the new finding alone.
tool --format gcc --fail-on warning moved/renamed.cbl > /dev/null
[ $? = 1 ] || fail "without the baseline the old warnings should fail"
tool --format gcc --fail-on warning --baseline base.sarif moved/renamed.cbl > /dev/null
[ $? = 0 ] || fail "the old findings alone fail --fail-on with the baseline"
tool --format gcc --fail-on warning --baseline base.sarif moved/faulty.cbl > /dev/null
[ $? = 1 ] || fail "the new warning does not fail --fail-on"

# A fixed fault is absent; worker processes read the baseline too.
sed 's/^           PERFORM CALC-A$/           CONTINUE/' moved/renamed.cbl > moved/fixed.cbl
tool --format gcc --baseline base.sarif --sarif fixed.sarif moved/fixed.cbl > /dev/null
states fixed.sarif | grep -q '^absent mixed-thru' || fail "the fixed mixed-thru is not absent: $(states fixed.sarif)"
# The logs of baseline runs, with absent results too, validate.
if [ -x "$validator" ]; then
  for log in run.sarif fixed.sarif; do
    "$validator" validate "$log" > validate.txt 2>&1
    if [ $? != 0 ] || grep -q ' error ' validate.txt; then fail "$log does not validate:"; cat validate.txt; fi
  done
else
  echo "note: no SARIF validator at $validator, the logs are not validated (scripts/bootstrap installs it)"
fi
tool --jobs 1 --baseline base.sarif moved/faulty.cbl moved/fixed.cbl > one.txt
tool --jobs 2 --baseline base.sarif moved/faulty.cbl moved/fixed.cbl > two.txt
cmp -s one.txt two.txt || fail "--jobs 2 with a baseline differs: $(diff one.txt two.txt | head -4)"

# Baselines that must be refused, naming the file and the reason.
sed 's#vetaidFingerprint/v1#vetaidFingerprint/v0#' base.sarif > old.sarif
echo '{"version": "2.1.0"}' > notlog.sarif
mkdir -p folder.sarif
for b in old.sarif notlog.sarif missing.sarif folder.sarif; do
  tool --baseline "$b" prog.cbl > out.txt 2> err.txt
  status=$?
  [ "$status" = 2 ] && grep -q "$b" err.txt && [ ! -s out.txt ] || fail "baseline $b: exit $status: $(cat err.txt)"
done

tool --baseline old.sarif prog.cbl > /dev/null 2> err.txt
grep -q 'version 0 .*--write-baseline' err.txt || fail "the version message: $(cat err.txt)"

# A misspelt PERFORM: its finding carries the near name as a SARIF fix
# (once the report has the unknown-procedure rule).
if tool --disable unknown-procedure --version > /dev/null 2>&1; then
  sed 's/PERFORM INIT-PARA$/PERFORM INIT-PARX/' prog.cbl > misspelt.cbl
  tool --format gcc --sarif fix.sarif misspelt.cbl > /dev/null
  python3 -c 'import json,sys
rs = [r for r in json.load(open("fix.sarif"))["runs"][0]["results"] if r["ruleId"] == "unknown-procedure"]
rep = rs[0]["fixes"][0]["artifactChanges"][0]["replacements"][0]
sys.exit(0 if rep["insertedContent"]["text"] == "INIT-PARA" and rep["deletedRegion"]["startLine"] == 5 else 1)' ||
    fail "no SARIF fix naming INIT-PARA for the misspelt PERFORM"
  if [ -x "$validator" ]; then
    "$validator" validate fix.sarif > validate.txt 2>&1
    if [ $? != 0 ] || grep -q ' error ' validate.txt; then fail "fix.sarif does not validate:"; cat validate.txt; fi
  fi
else
  echo "note: this vetaid-cobol has no unknown-procedure rule: its SARIF fix is not checked"
fi

[ $fails = 0 ] && echo "baseline: all checks passed"
[ $fails = 0 ]
