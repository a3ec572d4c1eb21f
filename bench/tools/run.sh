#!/usr/bin/env bash
# bench/tools/run.sh REPO WINDOWS_BUILD NATIVE_BUILD
# The VA_ exports under Wine, then the export-list parser natively over the
# built vetaid.dll.
set -euo pipefail
repo=$1 win=$2 native=$3
(cd "$win/bin" && "$repo/scripts/wine-run" ./tools_bench.exe)
"$native/bin/pe_exports_bench" "$win/bin/vetaid.dll"
