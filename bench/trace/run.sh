#!/usr/bin/env bash
# bench/trace/run.sh REPO WINDOWS_BUILD NATIVE_BUILD
# The suppressed-message benchmark; Windows only, run under Wine.
set -euo pipefail
repo=$1 win=$2
exec "$repo/scripts/wine-run" "$win/bin/trace_bench.exe"
