#!/usr/bin/env bash
# bench/netbridge/run.sh REPO WINDOWS_BUILD NATIVE_BUILD
# The bridge's per-call cost; Windows only, run under Wine. The variant with
# the tests' fake runs too when the Windows build has it.
set -euo pipefail
repo=$1 win=$2
cd "$win/bin"
"$repo/scripts/wine-run" ./netbridge_bench.exe
if [ -x ./netbridge_bench_fake.exe ]; then
  "$repo/scripts/wine-run" ./netbridge_bench_fake.exe
fi
