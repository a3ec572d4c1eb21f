#!/bin/sh
# tests/lsp/nvim/run.sh VETAID_COBOL TESTS_LSP_DIR OUT_DIR
# neovim's own LSP client against vetaid-cobol --lsp on a fixture program:
# check.lua writes what the client got, compared here with expected.txt.
# Exit 77 (skipped) when nvim is not installed.
server=$1 src=$2 out=$3
if ! command -v nvim >/dev/null 2>&1; then
  echo "nvim is not installed: the neovim test is skipped (scripts/bootstrap installs it)"
  exit 77
fi
mkdir -p "$out"
rm -f "$out/got.txt"
# The quick fix of an unknown procedure needs a build whose report has
# the rule; without it those lines are not expected.
expected=$src/nvim/expected.txt
if "$server" --disable unknown-procedure --version >/dev/null 2>&1; then
  rename=1
else
  rename=0
  echo "note: this vetaid-cobol has no unknown-procedure rule: its quick fix is not checked"
  sed '/^unreachable-procedure gone after the edit$/q' "$expected" > "$out/expected.txt"
  expected=$out/expected.txt
fi
VETAID_RENAME=$rename VETAID_LSP_FIXTURES=$src/fixtures VETAID_LSP_SERVER=$server VETAID_LSP_OUT=$out/got.txt \
  timeout 120 nvim --headless --clean -n -i NONE -c "luafile $src/nvim/check.lua" "$src/fixtures/demo.cbl" \
  </dev/null >"$out/nvim.log" 2>&1
status=$?
if [ ! -f "$out/got.txt" ]; then
  echo "neovim wrote nothing (status $status):"
  cat "$out/nvim.log"
  exit 1
fi
diff -u "$expected" "$out/got.txt" || exit 1
[ "$status" -eq 0 ] || { echo "neovim ended with status $status"; cat "$out/nvim.log"; exit 1; }
