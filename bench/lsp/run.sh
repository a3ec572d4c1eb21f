#!/usr/bin/env bash
# bench/lsp/run.sh REPO WINDOWS_BUILD NATIVE_BUILD
# vetaid-cobol --lsp on a generated program of 10,000 lines: the time from
# a change to the diagnostics of the new text, with the default debounce
# and without, and the scan and the analysis of one run on their own.
set -uo pipefail
native=$3
"$native/bin/lsp_bench" "$native/bin/vetaid-cobol" 40
