#!/usr/bin/env bash
# The pre-commit hook as a team uses it: a scratch git repository whose
# commit hook runs `pre-commit try-repo` against this checkout (offline:
# the hook's language is "system", nothing is downloaded). A program with
# an error finding is refused, with the finding shown; a clean one is
# committed.
#   pre_commit_test.sh VETAID-COBOL CHECKOUT
set -u
tool=$1 checkout=$2
exec </dev/null
command -v pre-commit >/dev/null && command -v git >/dev/null || { echo "SKIP: pre-commit or git missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

mkdir -p "$work/bin"
ln -s "$tool" "$work/bin/vetaid-cobol"
export PATH="$work/bin:$PATH" PRE_COMMIT_HOME="$work/cache" HOME="$work" GIT_CONFIG_NOSYSTEM=1
repo=$work/team
git init -q "$repo" && cd "$repo" || exit 1
git config user.email dev@example.org && git config user.name dev && git config commit.gpgsign false
printf '#!/bin/sh\nexec pre-commit try-repo "%s" vetaid-cobol\n' "$checkout" >.git/hooks/pre-commit
chmod +x .git/hooks/pre-commit

program() {  # NAME STATEMENTS
  printf '       IDENTIFICATION DIVISION.\n       PROGRAM-ID. %s.\n       PROCEDURE DIVISION.\n%b' "$1" "$2"
}
# An error finding: the two paragraphs perform one another.
program LOOPY '       A.\n           PERFORM B.\n           STOP RUN.\n       B.\n           PERFORM A.\n' >loopy.cbl
program CLEAN '       MAIN.\n           PERFORM WORK.\n           STOP RUN.\n       WORK.\n           EXIT.\n' >clean.cbl

git add loopy.cbl
if git commit -q -m "loopy" >"$work/out" 2>&1; then
  fail "a program with an error finding was committed: $(cat "$work/out")"
fi
grep -q 'loopy.cbl:[0-9]*:[0-9]*: error: .*\[recursive-perform\]' "$work/out" ||
  fail "the refusal does not show the finding: $(cat "$work/out")"
git reset -q loopy.cbl

git add clean.cbl
git commit -q -m "clean" >"$work/out" 2>&1 || fail "a clean program was refused: $(cat "$work/out")"
[ "$(git log --format=%s 2>/dev/null)" = clean ] || fail "the clean commit is not in the log"

[ $fails = 0 ] && echo "the pre-commit hook: all checks passed"
[ $fails = 0 ]
