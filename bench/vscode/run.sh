#!/usr/bin/env bash
# bench/vscode/run.sh REPO WINDOWS_BUILD NATIVE_BUILD
# The VS Code extension in code-server: the time from opening a generated
# program of 10,000 lines in the explorer to its findings in the Problems
# panel, with the Release vetaid-cobol of NATIVE_BUILD.
set -uo pipefail
repo=$1 native=$3
version=$(sed -n 's/^project(vetaid VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
node "$repo/bench/vscode/open_bench.mjs" "$repo" "$native/bin/vetaid-cobol" "$native/vetaid-cobol-$version.vsix" \
  "$native/vscode-bench" "${VETAID_CODE_SERVER_DIR:-/var/cache/vetaid/code-server-4.100.3}" 10
